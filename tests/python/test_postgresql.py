"""Engine types that SQLite lacks reach Python in their own form: numeric as
Decimal, timestamp as datetime, bytea as bytes (PostgreSQL, started by the
test script; under CI=true a missing server fails rather than skips)."""

import datetime
import decimal
import os

import pytest

import zarvo


@pytest.fixture
def postgresql(hive):
    if "ZARVO_TEST_PG_HOST" not in os.environ:
        if os.environ.get("CI") == "true":
            pytest.fail("PostgreSQL is not running (tests/services/run-with-services starts it)")
        pytest.skip("PostgreSQL is not running (tests/services/run-with-services starts it)")
    return "Provider=PostgreSQL;Host={h};Port={p};Database={d};User ID={u};Password={w}".format(
        h=os.environ["ZARVO_TEST_PG_HOST"], p=os.environ["ZARVO_TEST_PG_PORT"], d=os.environ["ZARVO_TEST_PG_DB"],
        u=os.environ["ZARVO_TEST_PG_USER"], w=os.environ["ZARVO_TEST_PG_PASSWORD"])


def test_numeric_timestamp_and_bytea_keep_their_values(postgresql):
    connection = zarvo.Dispatch("ADODB.Connection")
    connection.Open(postgresql)
    rs = connection.Execute("SELECT 12345678901234567.891::numeric AS n, "
                            "timestamp '2024-02-29 13:45:30.25' AS t, '\\x00ff'::bytea AS b, NULL::numeric AS z")
    expected = (decimal.Decimal("12345678901234567.891"), datetime.datetime(2024, 2, 29, 13, 45, 30, 250000),
                b"\x00\xff", None)
    assert tuple(field.Value for field in rs.Fields) == expected
    assert rs.GetRows() == tuple((value,) for value in expected)
    rs.Close()
    connection.Close()

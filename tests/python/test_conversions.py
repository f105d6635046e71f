"""Values cross between Python and the automation types intact: a
connection's RootKey holds any VARIANT it is given, and SQLite columns come
back in their own types."""

import datetime
import decimal

import pytest

import zarvo

ROUND_TRIPS = [
    # (given, read back)
    (None, None),
    (True, True),
    (False, False),
    (0, 0),
    (-2**31, -2**31),
    (2**31, 2**31),          # beyond 32 bits: VT_I8
    (-2**63, -2**63),
    (1.5, 1.5),
    ("", ""),
    ("ñandú €", "ñandú €"),
    ("\U0001F600 fuera del plano básico", "\U0001F600 fuera del plano básico"),
    (datetime.datetime(2024, 2, 29, 13, 45, 30, 250000), datetime.datetime(2024, 2, 29, 13, 45, 30, 250000)),
    (datetime.datetime(1899, 12, 29, 6, 0), datetime.datetime(1899, 12, 29, 6, 0)),  # before day 0
    (datetime.date(2000, 1, 1), datetime.datetime(2000, 1, 1)),
    (datetime.datetime(2024, 1, 1, 12, tzinfo=datetime.timezone(datetime.timedelta(hours=5))),
     datetime.datetime(2024, 1, 1, 12)),  # DATE has no zone: the wall-clock time
    (decimal.Decimal("12345678901234567890.123456789"), decimal.Decimal("12345678901234567890.123456789")),
    (decimal.Decimal("-0.5"), decimal.Decimal("-0.5")),
    (b"\x00\x01\xff", b"\x00\x01\xff"),
    (bytearray(b"ab"), b"ab"),
    (b"", b""),
    ((1, "a", (2.5, None)), (1, "a", (2.5, None))),
    ([], ()),
]


@pytest.mark.parametrize("given, expected", ROUND_TRIPS)
def test_values_round_trip_through_a_variant_property(hive, given, expected):
    connection = zarvo.Dispatch("ZarvoConnections.OrvoConnection")
    connection.RootKey = given
    value = connection.RootKey
    assert value == expected and type(value) is type(expected)


@pytest.mark.parametrize("given, error", [
    (2**64, ValueError),
    (decimal.Decimal("NaN"), ValueError),
    (object(), TypeError),
    ({"a": 1}, TypeError),
])
def test_values_without_an_automation_form_are_refused(hive, given, error):
    connection = zarvo.Dispatch("ZarvoConnections.OrvoConnection")
    with pytest.raises(error):
        connection.RootKey = given


def test_objects_travel_as_objects(hive):
    manager = zarvo.Dispatch("ZarvoConnections.OrvoConnections")
    connection = zarvo.Dispatch("ZarvoConnections.OrvoConnection")
    connection.RootKey = manager
    assert connection.RootKey == manager
    connection.RootKey = None


def test_columns_keep_their_types_and_getrows_is_one_tuple_per_field(hive):
    path = hive / "tipos.db"
    connection = zarvo.Dispatch("ADODB.Connection")
    connection.Open("Provider=SQLite;Data Source=%s;Mode=ReadWriteCreate" % path)
    connection.Execute("CREATE TABLE t (i INTEGER, big INTEGER, r REAL, s TEXT, b BLOB, n TEXT)")
    connection.Execute("INSERT INTO t VALUES (1, 9007199254740993, 0.25, 'uno', x'00ff', NULL)")
    connection.Execute("INSERT INTO t VALUES (2, -1, -1.0, 'dós', x'', NULL)")
    rs = connection.Execute("SELECT * FROM t ORDER BY i")
    assert rs.GetRows() == ((1, 2), (9007199254740993, -1), (0.25, -1.0), ("uno", "dós"), (b"\x00\xff", b""),
                            (None, None))
    rs.Close()
    connection.Close()

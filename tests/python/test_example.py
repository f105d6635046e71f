"""The example script works as its documentation says."""

import os
import pathlib
import subprocess
import sys

EXAMPLE = pathlib.Path(__file__).parents[2] / "examples" / "python_client" / "list_and_query.py"


def test_the_example_stores_lists_and_queries(database):
    env = dict(os.environ, ZARVO_PASSWORD="secreto", ZARVO_CONNECTION_STRING=database)
    run = subprocess.run([sys.executable, str(EXAMPLE), r"Software\Zarvo\Examples", "Clientes",
                          "SELECT nombre, saldo FROM clientes ORDER BY id"],
                         env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert "[manager activated]" in lines
    assert any(line.endswith("Clientes  (%s)" % os.environ.get("USER", "script")) for line in lines)
    assert lines[-4:] == ["nombre\tsaldo", "Ana\t10.5", "Bruno\t-3.25", "Carmen\t0.0"]


def test_the_example_reports_an_unknown_description(database):
    env = dict(os.environ, ZARVO_PASSWORD="secreto")
    run = subprocess.run([sys.executable, str(EXAMPLE), r"Software\Zarvo\Examples", "Nadie", "SELECT 1"],
                         env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 1
    assert "Nadie" in run.stderr

"""The zarvo module against the real system: a fresh registry directory per
test, the database component and the server library registered in it by the
real regsvr tool, SQLite databases in the same directory."""

import ctypes
import gc
import os
import pathlib
import sqlite3
import subprocess

import pytest

import zarvo

BUILD_DIR = pathlib.Path(os.environ["ZARVO_BUILD_DIR"])
HKEY_CURRENT_USER = 0x80000001
KEY_PATH = r"Software\Orvo\Guiones"


def _regsvr(*arguments):
    subprocess.run([str(BUILD_DIR / "bin" / "regsvr"), "/s", *arguments], check=True, env=os.environ)


SERVERS = ("libzado.so", "libZarvoConnections.so")


def servers_in_use():
    """The server libraries that still hold an object or a lock: those whose
    DllCanUnloadNow does not answer S_OK once unused libraries were freed
    (the runtime unloads the others)."""
    gc.collect()
    zarvo.FreeUnusedLibraries()
    in_use = set()
    for name in SERVERS:
        try:  # only a library still loaded answers; nothing is loaded here
            library = ctypes.CDLL(str(BUILD_DIR / "lib" / name), mode=os.RTLD_NOLOAD)
        except OSError:
            continue
        if library.DllCanUnloadNow() != 0:
            in_use.add(name)
    return in_use


@pytest.fixture
def hive(tmp_path, monkeypatch):
    """A registry of our own with both servers registered; at the end no
    object may be left: every server library unloads and no event sink
    lives."""
    monkeypatch.setenv("ZARVO_REGISTRY_DIR", str(tmp_path))
    lib = BUILD_DIR / "lib"
    _regsvr(str(lib / "libzado.so"))
    _regsvr(str(lib / "libZarvoConnections.so"))
    yield tmp_path
    assert servers_in_use() == set(), "an object is still referenced"
    assert zarvo._native._live_event_sinks() == 0


@pytest.fixture
def database(hive):
    """A SQLite file with a small table, and the connection string to it."""
    path = hive / "guion.db"
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE clientes (id INTEGER, nombre TEXT, saldo REAL)")
        db.executemany("INSERT INTO clientes VALUES (?, ?, ?)",
                       [(1, "Ana", 10.5), (2, "Bruno", -3.25), (3, "Carmen", 0.0)])
    return "Provider=SQLite;Data Source=%s" % path


def store_definition(description, connection_string, guid=None):
    """Saves one definition under HKCU\\KEY_PATH through a connection object;
    answers its GUID."""
    connection = zarvo.Dispatch("ZarvoConnections.OrvoConnection")
    connection.RootKey = HKEY_CURRENT_USER
    connection.RegistryKey = KEY_PATH
    connection.Password = "clave"
    if guid:
        connection.GUID = guid
    connection.Author = "guion"
    connection.Description = description
    connection.ConnectionString = connection_string
    assert connection.Save() is True
    return connection.GUID


def active_manager(handler=None):
    """A manager over KEY_PATH, activated; with events when `handler` is given."""
    if handler is None:
        manager = zarvo.Dispatch("ZarvoConnections.OrvoConnections")
    else:
        manager = zarvo.DispatchWithEvents("ZarvoConnections.OrvoConnections", handler)
    manager.RootKey = HKEY_CURRENT_USER
    manager.RegistryKey = KEY_PATH
    manager.Password = "clave"
    manager.Active = True
    return manager

"""A script drives the database component alone: ADODB.Connection on
SQLite, its recordsets, transactions and events."""

import sqlite3

import pytest

import zarvo

AD_STATUS_CANCEL = 4


class ConnectionEvents:
    def __init__(self):
        self.seen = []
        self.replacement = None

    def OnWillConnect(self, connection_string, user, password, options, status, connection):
        self.seen.append("WillConnect")
        if self.replacement is not None:
            return (self.replacement,)  # the first by-reference argument: the connection string
        return None

    def OnConnectComplete(self, error, status, connection):
        self.seen.append(("ConnectComplete", connection.State))

    def OnBeginTransComplete(self, level, error, status, connection):
        self.seen.append(("BeginTransComplete", level))

    def OnCommitTransComplete(self, error, status, connection):
        self.seen.append("CommitTransComplete")

    def OnRollbackTransComplete(self, error, status, connection):
        self.seen.append("RollbackTransComplete")


def count_rows(connection):
    rs = connection.Execute("SELECT COUNT(*) FROM clientes")
    value = rs.Fields(0).Value
    rs.Close()
    return value


def test_transactions_and_their_events(database):
    connection = zarvo.DispatchWithEvents("ADODB.Connection", ConnectionEvents)
    connection.Open(database)
    assert connection.BeginTrans() == 1
    connection.Execute("INSERT INTO clientes VALUES (4, 'Diego', 1.0)")
    connection.RollbackTrans()
    assert count_rows(connection) == 3
    connection.BeginTrans()
    connection.Execute("DELETE FROM clientes WHERE id = 1")
    connection.CommitTrans()
    assert count_rows(connection) == 2
    assert connection.seen == ["WillConnect", ("ConnectComplete", 1), ("BeginTransComplete", 1),
                               "RollbackTransComplete", ("BeginTransComplete", 1), "CommitTransComplete"]
    connection.Close()


def test_a_handler_sets_by_reference_arguments_by_returning_them(database, hive):
    other = hive / "otra.db"
    with sqlite3.connect(other) as db:
        db.execute("CREATE TABLE clientes (id INTEGER)")
    handler = ConnectionEvents()
    handler.replacement = "Provider=SQLite;Data Source=%s" % other
    connection = zarvo.Dispatch("ADODB.Connection")
    events = zarvo.WithEvents(connection, lambda: handler)
    connection.Open(database)
    assert count_rows(connection) == 0  # the handler's database, not the one asked for
    connection.Close()

    class Refusing:
        def OnWillConnect(self, *arguments):
            return arguments[:4] + (AD_STATUS_CANCEL,)

    zarvo.close_events(events)
    refusing = zarvo.WithEvents(connection, Refusing)
    with pytest.raises(zarvo.com_error):
        connection.Open(database)
    assert connection.State == 0
    del refusing, events


def test_recordsets_iterate_index_and_return_by_reference_results(database):
    connection = zarvo.Dispatch("ADODB.Connection")
    connection.Open(database)
    rs, affected = connection.Execute("UPDATE clientes SET saldo = saldo + 1", None)
    assert affected == 3
    rs = connection.Execute("SELECT id, nombre FROM clientes ORDER BY id", RecordsAffected=None)[0]
    assert [field.Name for field in rs.Fields] == ["id", "nombre"]
    assert len(rs.Fields) == 2
    assert rs.Fields.Item("nombre").Value == rs.Fields["nombre"].Value == rs["nombre"].Value == "Ana"
    assert rs.Fields(0) == rs.Fields(0)  # one field object, whichever wrapper reaches it
    assert rs.GetRows(2) == ((1, 2), ("Ana", "Bruno"))
    assert rs.GetRows() == ((3,), ("Carmen",))
    rs.Close()
    connection.Close()


def test_database_errors_carry_the_component_message(database):
    connection = zarvo.Dispatch("ADODB.Connection")
    connection.Open(database)
    with pytest.raises(zarvo.com_error) as raised:
        connection.Execute("SELECT * FROM no_existe")
    assert "no_existe" in raised.value.description
    assert raised.value.source
    connection.Close()

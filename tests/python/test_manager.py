"""A script drives the manager and its connections, as classic script
clients did: activate, list, open, query, handle events, delete, fail."""

import pytest

import zarvo
from conftest import HKEY_CURRENT_USER, KEY_PATH, active_manager, store_definition

RA_LOADED, RA_DELETED = 0, 4


class ManagerEvents:
    def __init__(self):
        self.seen = []

    def OnRecordNotify(self, action, index):
        self.seen.append(("RecordNotify", action, index))

    def OnActivated(self):
        self.seen.append(("Activated",))

    def OnWillConnect(self, index):
        self.seen.append(("WillConnect", index))

    def OnConnectedComplete(self, index):
        self.seen.append(("ConnectedComplete", index))


def test_a_script_lists_opens_and_queries_stored_definitions(database):
    store_definition("Ventas", database)
    store_definition("Compras", database)
    manager = active_manager()
    assert manager.Active is True
    assert len(manager) == manager.Count == 2
    descriptions = sorted(manager.Items(i).Description for i in range(manager.Count))
    assert descriptions == ["Compras", "Ventas"]

    connection = manager.Items(0)
    assert connection.ConnectionString == database
    connection.Active = True
    ok, rs = connection.ExecuteSQL("SELECT id, nombre, saldo FROM clientes ORDER BY id", None)
    assert ok is True
    names = []
    while not rs.EOF:
        names.append((rs.Fields(0).Value, rs.Fields["nombre"].Value, rs.Fields("saldo").Value))
        rs.MoveNext()
    assert names == [(1, "Ana", 10.5), (2, "Bruno", -3.25), (3, "Carmen", 0.0)]
    rs.MoveFirst()
    assert rs.GetRows() == ((1, 2, 3), ("Ana", "Bruno", "Carmen"), (10.5, -3.25, 0.0))
    rs.Close()
    connection.Active = False
    manager.Active = False


def test_names_are_found_in_any_case_and_unknown_ones_are_attribute_errors(hive):
    manager = zarvo.Dispatch("ZarvoConnections.OrvoConnections")
    manager.registrykey = "Software\\Otro"
    assert manager.RegistryKey == "Software\\Otro"
    assert manager._has_member("COUNT")
    assert not hasattr(manager, "Nada")
    with pytest.raises(AttributeError):
        manager.Nada = 1
    with pytest.raises(AttributeError, match="read-only"):
        manager.Count = 3


def test_manager_events_reach_a_handler_class(database):
    store_definition("Ventas", database)
    manager = active_manager(ManagerEvents)
    assert manager.seen == [("RecordNotify", RA_LOADED, 0), ("Activated",)]
    manager.seen.clear()
    connection = manager.Items(0)
    connection.Active = True
    assert manager.seen == [("WillConnect", 0), ("ConnectedComplete", 0)]
    connection.Active = False
    manager.Active = False


def test_delete_removes_the_record_and_notifies(database):
    store_definition("Primera", database)
    store_definition("Segunda", database)
    manager = active_manager(ManagerEvents)
    kept = manager.Items(1).GUID
    manager.seen.clear()
    assert manager.Delete(0) is True
    assert manager.seen == [("RecordNotify", RA_DELETED, 0)]
    assert manager.Count == 1 and manager.Items(0).GUID == kept
    manager.Load()
    assert manager.Count == 1
    manager.Active = False


def test_system_errors_arrive_as_com_error_with_their_spanish_message(database):
    manager = zarvo.Dispatch("ZarvoConnections.OrvoConnections")
    with pytest.raises(zarvo.com_error) as raised:
        manager.Delete(0)
    error = raised.value
    assert error.hresult == -2147352567  # DISP_E_EXCEPTION
    assert error.scode == -2147418113  # E_UNEXPECTED: the system's own errors
    assert error.description == "Es necesario que active el manager para que pueda realizar esta acción"
    assert error.source == "ZarvoConnections.OrvoConnections"
    assert error.args[2][2] == error.description

    store_definition("Ventas", database)
    manager = active_manager()
    with pytest.raises(zarvo.com_error, match="si no se está conectado"):
        manager.Items(0).ExecuteSQL("SELECT 1", None)
    manager.Active = False  # a manager and its connections hold each other until it lets go


def test_runtime_errors_name_their_code(hive):
    manager = active_manager()
    with pytest.raises(zarvo.com_error) as raised:
        manager.Items(7)
    assert raised.value.description == "List index out of bounds (7)"
    with pytest.raises(zarvo.com_error) as raised:
        zarvo.Dispatch("No.Existe")
    assert raised.value.hresult == -2147221005  # CO_E_CLASSSTRING
    with pytest.raises(zarvo.com_error) as raised:
        manager.Items("x")
    assert raised.value.hresult == -2147352571  # DISP_E_TYPEMISMATCH
    assert raised.value.argerror == 0
    manager.Active = False


def test_a_failing_handler_is_reported_and_the_server_carries_on(database, monkeypatch):
    store_definition("Ventas", database)
    reported = []
    monkeypatch.setattr("sys.unraisablehook", lambda report: reported.append(report.exc_value))

    class Failing:
        def OnRecordNotify(self, action, index):
            raise ValueError("handler roto")

    manager = active_manager(Failing)
    assert manager.Count == 1
    assert [str(e) for e in reported] == ["handler roto"]
    manager.Active = False


def test_connection_events_and_the_root_key_round_trip(database):
    guid = store_definition("Ventas", database)

    class ConnectionEvents:
        def __init__(self):
            self.seen = []

        def OnRecordNotify(self, unknown, action):
            self.seen.append(("RecordNotify", unknown.GUID, action))

        def OnWillConnect(self, unknown):
            self.seen.append(("WillConnect",))

    connection = zarvo.DispatchWithEvents("ZarvoConnections.OrvoConnection", ConnectionEvents)
    connection.RootKey = HKEY_CURRENT_USER
    assert connection.RootKey == HKEY_CURRENT_USER
    connection.RegistryKey = KEY_PATH
    connection.Password = "clave"
    connection.GUID = guid
    connection.Load()
    connection.Active = True
    connection.Active = False
    assert connection.seen == [("RecordNotify", guid, RA_LOADED), ("WillConnect",)]
    zarvo.close_events(connection)
    connection.Load()
    assert len(connection.seen) == 2


def test_another_thread_is_refused_the_object(hive):
    import threading

    manager = zarvo.Dispatch("ZarvoConnections.OrvoConnections")
    failures = []

    def use():
        try:
            manager.Count
        except zarvo.com_error as error:
            failures.append(error.hresult)

    worker = threading.Thread(target=use)
    worker.start()
    worker.join()
    assert failures == [-2147417842]  # RPC_E_WRONG_THREAD
    assert manager.Count == 0

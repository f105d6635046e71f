#!/usr/bin/python3
"""A classic script client, in Python: list the stored connection
definitions, open the one with the given description, run a query and print
its rows, with the manager's events shown as they arrive.

    list_and_query.py 'Software\\Zarvo\\Examples' 'Clients' 'SELECT nombre FROM clientes'

The pass phrase comes from ZARVO_PASSWORD. With ZARVO_CONNECTION_STRING set
and no definition of that description stored, one is stored first.
"""

import os
import sys

import zarvo

HKEY_CURRENT_USER = 0x80000001


class ManagerEvents:
    def OnActivated(self):
        print("[manager activated]")

    def OnWillConnect(self, index):
        print("[connecting definition %d]" % index)

    def OnConnectedComplete(self, index):
        print("[definition %d connected]" % index)


def store_definition(key_path, password, description, connection_string):
    connection = zarvo.Dispatch("ZarvoConnections.OrvoConnection")
    connection.RootKey = HKEY_CURRENT_USER
    connection.RegistryKey = key_path
    connection.Password = password
    connection.Author = os.environ.get("USER", "script")
    connection.Description = description
    connection.ConnectionString = connection_string
    connection.Save()


def find_by_description(manager, description):
    for index in range(manager.Count):
        connection = manager.Items(index)
        if connection.Description == description:
            return connection
    return None


def main(key_path, description, sql):
    password = os.environ.get("ZARVO_PASSWORD", "")
    manager = zarvo.DispatchWithEvents("ZarvoConnections.OrvoConnections", ManagerEvents)
    manager.RootKey = HKEY_CURRENT_USER
    manager.RegistryKey = key_path
    manager.Password = password
    manager.Active = True
    try:
        if find_by_description(manager, description) is None and os.environ.get("ZARVO_CONNECTION_STRING"):
            store_definition(key_path, password, description, os.environ["ZARVO_CONNECTION_STRING"])
            manager.Load()
        print("Definitions under HKCU\\%s:" % key_path)
        for index in range(manager.Count):
            item = manager.Items(index)
            print("  %d  %s  %s  (%s)" % (index, item.GUID, item.Description, item.Author))
        connection = find_by_description(manager, description)
        if connection is None:
            print("No definition is described as %r" % description, file=sys.stderr)
            return 1
        connection.Active = True
        ok, rs = connection.ExecuteSQL(sql, None)
        names = [field.Name for field in rs.Fields]
        print("\t".join(names))
        while not rs.EOF:
            print("\t".join(str(rs.Fields(i).Value) for i in range(len(names))))
            rs.MoveNext()
        rs.Close()
        connection.Active = False
        return 0
    except zarvo.com_error as error:
        print("%s (%s, 0x%08X)" % (error.description, error.source, error.scode & 0xFFFFFFFF), file=sys.stderr)
        return 1
    finally:
        manager.Active = False  # lets go of the definitions, which hold the manager in turn


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))

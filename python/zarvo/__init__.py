"""Late-bound automation for scripts: any registered automation server,
driven the way automation scripts drive it.

    import zarvo
    manager = zarvo.Dispatch("ZarvoConnections.OrvoConnections")
    manager.RootKey = 0x80000001
    manager.RegistryKey = r"Software\\Orvo\\Conexiones"
    manager.Active = True
    for connection in (manager.Items(i) for i in range(manager.Count)):
        print(connection.Description)

Names are looked up by the object at run time (any case). Properties read
and write as attributes; methods and properties with parameters are called
(``manager.Items(2)``); an object's default member is reached by calling or
indexing it (``rs.Fields(0)``, ``rs.Fields["name"]``); collections iterate
and know their len(). By-reference arguments come back after the result:
``ok, rs = connection.ExecuteSQL(sql, None)``. Every failure is a
``zarvo.com_error``.

Events: ``DispatchWithEvents(progid, Handler)`` answers the object with the
handler's methods mixed in; ``WithEvents(obj, Handler)`` answers a handler
instance. A handler method ``OnEventName(self, *args)`` runs for each event
it names; by-reference arguments take its return value (a tuple for
several). The subscription ends when the answered object is collected, or
at once with ``close_events(obj)``.
"""

from ._native import (AutomationObject, BoundMember, Dispatch, EventSubscription, FreeUnusedLibraries,
                      com_error)

__all__ = ["AutomationObject", "BoundMember", "Dispatch", "DispatchWithEvents", "WithEvents", "close_events",
           "com_error", "FreeUnusedLibraries"]


class _EventfulObject:
    """An automation object with its event handler's methods: members of the
    object read and write through to it, anything else is the handler's own
    state."""

    def __getattr__(self, name):
        return getattr(object.__getattribute__(self, "_oleobj_"), name)

    def __setattr__(self, name, value):
        inner = object.__getattribute__(self, "_oleobj_")
        if inner._has_member(name):
            setattr(inner, name, value)
        else:
            object.__setattr__(self, name, value)

    def __call__(self, *args, **kwargs):
        return self._oleobj_(*args, **kwargs)

    def __getitem__(self, key):
        return self._oleobj_[key]

    def __iter__(self):
        return iter(self._oleobj_)

    def __len__(self):
        return len(self._oleobj_)

    def __bool__(self):
        return True

    def __eq__(self, other):
        return self._oleobj_ == getattr(other, "_oleobj_", other)

    def __hash__(self):
        return hash(self._oleobj_)

    def __repr__(self):
        return "<%s events on %r>" % (type(self).__name__, self._oleobj_)


def _subscribe(instance, handler_class, obj):
    # The handler's own __init__ runs first, so its state is ready for the
    # first event; the subscription lives as long as the instance.
    if handler_class.__init__ is not object.__init__:
        handler_class.__init__(instance)
    object.__setattr__(instance, "_zarvo_events", EventSubscription(obj, instance))
    return instance


def DispatchWithEvents(progid, handler_class):
    """Creates the object (as Dispatch does) and subscribes a handler of
    ``handler_class`` to its events; answers one object that is both."""
    obj = Dispatch(progid)
    combined = type(handler_class.__name__, (handler_class, _EventfulObject), {})
    instance = object.__new__(combined)
    object.__setattr__(instance, "_oleobj_", obj)
    return _subscribe(instance, handler_class, obj)


def WithEvents(obj, handler_class):
    """Subscribes a new ``handler_class()`` to the events of ``obj`` (an
    object Dispatch answered) and answers the handler; keep it as long as
    the events should arrive."""
    obj = Dispatch(obj)
    instance = handler_class()
    object.__setattr__(instance, "_zarvo_events", EventSubscription(obj, instance))
    return instance


def close_events(subscriber):
    """Ends the events of an object DispatchWithEvents or WithEvents answered."""
    subscription = subscriber.__dict__.get("_zarvo_events")
    if subscription is not None:
        subscription.close()

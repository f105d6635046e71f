// A hive served by a PostgreSQL database: the subtree of a mount (see
// mount_table.h), shared by every machine that mounts the same database.
//
// The store. One schema in the database the connection names, created by
// the first writer that finds none and upgraded in place by a newer runtime;
// it records its format name and version, and a database holding anything
// else (other tables with our names, another format, a newer version) is
// refused with ERROR_BADDB and never written. Every registry call that
// writes is one transaction of its own (or part of this thread's write
// batch), committed before the call returns. Reads always ask the server:
// nothing is cached, so a change committed by another machine is seen by the
// next call here. Each call costs one round trip where the platform's
// semantics allow.
//
// Change notices. Every write transaction notifies the store's channel;
// ListenForCommits() opens a connection of its own that LISTENs there.
//
// Rights. A role without the right to change the store's tables gets
// ERROR_ACCESS_DENIED for every write (writable() says so up front); reads
// need only SELECT.
//
// Faults. The connection is made at the first call and made again after it
// broke (server restarted, network down): a call that cannot reach the
// server fails with ERROR_REGISTRY_IO_FAILED (authentication refused:
// ERROR_ACCESS_DENIED) after at most the connect timeout (5 s unless the
// mount's connection sets connect_timeout), with one line of explanation in
// the thread's failure text (never a password); the next call tries again.
// A statement the server has run for five times the connect timeout (25 s
// by default: say, a write waiting for another machine's long write batch)
// is given up by the server, and the call fails, its write not made (unless
// the mount's connection sets statement_timeout itself). A write batch's
// transaction left idle for four times the connect timeout (a machine that
// froze or lost the network inside a batch) is ended by the server (unless
// the mount's connection sets idle_in_transaction_session_timeout), so that
// it holds up the other machines' writes no longer; the batch then fails as
// one whose connection was lost. A server that takes
// the request but does not answer at all (frozen) fails the call after six
// times the connect timeout; the connection is then dropped, as the request
// may still run.
// A connection the server closed while it was idle (a restart) is noticed
// before a call sends anything, and made again. A call whose connection
// breaks while it waits for the answer fails; it is never sent again (a write
// may have committed).
//
// Times. A key's last-write time is the server's clock: one clock for every
// machine of the fleet.
#pragma once

#include <memory>

#include "hive.h"
#include "mount_table.h"

namespace zarvo::registry {

// Makes the hive for `mount` without connecting yet.
std::shared_ptr<Hive> MakeMountedHive(const Mount& mount);

}  // namespace zarvo::registry

// Forking a test process whose child runs code rather than another program.
#pragma once

#include <sys/types.h>

namespace zarvo::testing {

// fork(), once every other thread of this process is asleep in the kernel
// (waiting up to ten seconds for that, then forking anyway). The sanitizers'
// allocator does not take its locks across fork: a child forked while another
// thread (a change watch waking, say) is inside it inherits the lock held and
// blocks on its first allocation for ever. Threads asleep in a system call
// hold none; what remains is a thread waking between the look and the fork.
// Not needed before exec: the child allocates nothing.
pid_t ForkWhenOtherThreadsSleep();

}  // namespace zarvo::testing

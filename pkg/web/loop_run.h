// Runs an event loop on the calling thread, looking for new work a little while before it
// sleeps.
//
// A loop that sleeps the moment it runs out of work is woken by the kernel for the next
// readiness event, and on a virtual machine waking a sleeping processor costs whoever wakes
// it (the database server answering a statement, a client) many microseconds. A loop whose
// statements come back within a few hundred microseconds therefore does better to keep
// looking: for `spin` after its last handler it polls for ready work, offering its core to
// any other ready thread between polls, and only then sleeps. It sleeps at once when another
// thread took the core meanwhile: the core is wanted there. An idle loop sleeps, and costs
// nothing.
#pragma once

#include <chrono>

#include <boost/asio/io_context.hpp>

namespace web {

// Runs `loop` until it is stopped. A handler's exception is dropped and the loop goes on
// serving. With a zero `spin` the loop sleeps as soon as no work is ready.
void runLoop(boost::asio::io_context& loop, std::chrono::microseconds spin);

}  // namespace web

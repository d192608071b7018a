/*
 * Builds the process's single io_context on first use, with its worker threads already running.
 */
#include "core/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <thread>

namespace quillmeadow::core {

boost::asio::io_context& runtime() {
    static boost::asio::io_context* context = [] {
        auto* ctx = new boost::asio::io_context();  // never destroyed: workers run until exit
        // The guard is kept for good and comes before the threads: without outstanding work, run()
        // would return and the workers would end.
        auto* guard = new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(
            ctx->get_executor());
        (void)guard;
        for (int i = 0; i < kRuntimeWorkers; ++i) std::thread([ctx] { ctx->run(); }).detach();
        return ctx;
    }();
    return *context;
}

}  // namespace quillmeadow::core

#pragma once
// What a verdict leaves behind besides the response: its log records, through the request's
// logger, and its counters. Both executors call it, so a decision is logged and counted alike
// however it is acted on.
#include "internal/slog/logger.hpp"
#include "lib/gate/request_facts.hpp"
#include "lib/gate/verdict.hpp"

namespace quorvin::gate {

void RecordVerdict(const Verdict& verdict, const RequestFacts& facts, const slog::Logger& lg);

}  // namespace quorvin::gate

/*
 * Compiles only when QUORVIN_VERSION_TEXT is defined, and keeps that text as Version.
 */
#include "version.hpp"

namespace quorvin {

const std::string_view Version = QUORVIN_VERSION_TEXT;

}  // namespace quorvin

#pragma once
// The "source" member's names, readable by an operator: the compiler's names of a call site
// carry return types, parameter lists and, inside coroutines, mangled frame names; file names
// carry the build machine's checkout.
#include <string>
#include <string_view>

namespace quorvin::slog {

// The qualified name of the function a compiler names `raw`:
// "quorvin::net::Task<void> quorvin::Server::PassChallenge(quorvin::net::ResponseWriter&, ...)"
// and the mangled "_ZN7quorvin6Server13PassChallengeE...actor" both give
// "quorvin::Server::PassChallenge". Remembered per name, so each costs its work once per thread.
std::string_view FunctionName(const char* raw);

// The path of `file` within the repository ("lib/pass_challenge.cpp"); files elsewhere keep
// their path.
std::string_view RepositoryPath(std::string_view file);

// The uncached work of FunctionName, for tests.
std::string QualifiedName(std::string_view raw);

}  // namespace quorvin::slog

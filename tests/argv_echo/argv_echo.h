// A test program that writes back, as one JSON object on standard output, the arguments it was
// given (after its own path) and what it sees of its start, so that tests of sys/process.h
// can compare what they passed with what a real program received. Environment variables make
// it do more: ARGV_ECHO_STDIN=1 reads its standard input to the end ("stdin"); ARGV_ECHO_VALUE
// is echoed ("value"); ARGV_ECHO_STDERR is written to standard error; ARGV_ECHO_EXIT is its
// exit code; ARGV_ECHO_SLEEP (ms) delays its end; ARGV_ECHO_FLOOD=n writes n bytes to each of
// standard output and error, in turns, instead of the object; ARGV_ECHO_CHILD=<file> starts a
// copy of itself that ends with it, writes the copy's pid into the file and sleeps a minute;
// ARGV_ECHO_RECORD=<file> also appends the object as one line to that file (for programs
// whose output is not kept, such as a stand-in browser).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmaro::test {

int echoMain(const std::vector<std::string>& args);

// Per platform: an environment variable as UTF-8 (empty when unset), and what the platform
// tells about the window and console the program was given.
std::string echoEnv(const char* name);
nlohmann::json echoStartFacts();

} // namespace velmaro::test

// The tidewatch program: everything it does starts in the entry.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "base/platform/arguments.h"
#include "base/platform/std_streams.h"
#include "cli/entry.h"

int main(int argc, char** argv) {
  tw::platform::UseByteExactOutput();
  try {
    std::vector<std::string> args = tw::platform::CommandLineArguments(argc, argv);
    tw::cli::Io io{std::cin, std::cout, std::cerr};
    int status = tw::cli::Entry(args, io);
    std::cout.flush();
    return status;
  } catch (const std::exception& e) {
    // Nothing should get here; if something does, fail like any command.
    std::cerr << "tidewatch: " << e.what() << '\n';
    return tw::cli::kExitFailure;
  }
}

// zorvik: the headless ringtone app on the command line. See "zorvik --help".

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/ZorvikCommand.h"

int main(int argc, char** argv) {
  CommandEnvironment environment;
  environment.out = &std::cout;
  environment.err = &std::cerr;
  environment.showProgress = isatty(STDERR_FILENO) != 0;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return runZorvik(arguments, environment);
}

// zorvik: the headless ringtone app on the command line. See "zorvik --help".

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/StandardOutput.h"
#include "cli/ZorvikCommand.h"
#include "platform/foundation/ProcessSignals.h"
#include "platform/foundation/StandardStreams.h"
#include "platform/webengine/PageEngine.h"

int main(int argc, char** argv) {
  // Before any file is opened: no file of the home may take the number of a closed stream, and
  // output to a closed one is a write error.
  const unsigned closed = platform::StandardStreams::openClosedOnNull();
  // The process's signal handlers, before any thread starts; the parts that act on a signal (the
  // crash recorder, the tag manager's install guard, the demo) take their roles in them later.
  platform::ProcessSignals::install();
  // The app's threads (kits, serial queues, URL sessions) each allocate little: they share one
  // malloc arena beside the main thread's instead of each faulting in a heap of its own. Set
  // before the first thread starts.
  mallopt(M_ARENA_MAX, 2);
  // Each line of the output leaves when it ends, whether it goes to a terminal, a pipe or a file.
  StandardOutput output(STDOUT_FILENO, closed & (1u << STDOUT_FILENO) ? EBADF : 0);
  std::ostream out(&output);
  CommandEnvironment environment;
  environment.out = &out;
  environment.err = &std::cerr;
  environment.showProgress = isatty(STDERR_FILENO) != 0;
  environment.waitNoticeSeconds = 1;
  environment.endsWithProcess = true;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const int code = runZorvik(arguments, environment);
  // What the app started outside itself ends before it does: the page engine's host, its display
  // and what they made in the machine's folders (the exit below runs no exit handlers).
  platform::webengine::endPageEngine();
  // The app has ended; a kit's thread may still be finishing a request, as when the phone ends
  // an app. The process ends here, without running destructors of statics under such a thread.
  out.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

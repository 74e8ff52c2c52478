// Regression runner for a fuzz target where libFuzzer is not available (g++ builds). It runs the
// target over every file of the given corpus folders, then over a fixed-seed series of mutants
// of those files (bit flips, byte changes, cuts, insertions, truncations and splices), so every
// run tries the same inputs. An input that crashes, aborts or hangs is written to a file (see
// --crash-file) so it can be added to the corpus.
//
//   <runner> [--mutations=N] [--seed=S] [--max-seconds=T] [--timeout=T] [--crash-file=P]
//            <corpus folder or file>...

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// Sanitizer reports end in abort(), so the SIGABRT handler below saves the input that caused them.
extern "C" const char* __asan_default_options() { return "abort_on_error=1"; }
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// The input under test, for the crash handlers (which may only make async-signal-safe calls).
const std::string* gCurrent = nullptr;
char gCrashFile[4096] = "fuzz-crash-input";
struct sigaction gPrevious[32];

void dumpCurrent(const char* why) {
  if (!gCurrent) return;
  const std::string* input = gCurrent;
  gCurrent = nullptr;
  int fd = ::open(gCrashFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    const char* p = input->data();
    std::size_t left = input->size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  const char* parts[] = {"fuzz: ", why, "; the input was written to ", gCrashFile, "\n"};
  for (const char* part : parts) {
    if (::write(STDERR_FILENO, part, std::strlen(part)) < 0) break;
  }
}

// Saves the input, then hands the signal to whoever handled it before (a sanitizer's report, or
// the default action): the faulting instruction or abort() raises it again.
void onFault(int sig) {
  dumpCurrent("crashed");
  sigaction(sig, &gPrevious[sig], nullptr);
  if (sig == SIGABRT) raise(sig);
}

void onTimeout(int) {
  dumpCurrent("timed out");
  _exit(70);
}

void installHandlers() {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction action {};
    action.sa_handler = onFault;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, &gPrevious[sig]);
  }
  signal(SIGPROF, onTimeout);
  signal(SIGALRM, onTimeout);
}

// An input may take `seconds` of the process's CPU time, so a busy machine does not turn a slow
// input into a hang; a wall-clock limit five times as long (inside the test's own limit) still
// catches one that blocks.
void armTimeout(unsigned seconds) {
  itimerval cpu{};
  cpu.it_value.tv_sec = seconds;
  setitimer(ITIMER_PROF, &cpu, nullptr);
  alarm(seconds * 5);
}

// splitmix64: the same numbers on every platform, unlike the standard distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, n); 0 when n is 0.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

constexpr std::size_t kMaxInput = 1 << 16;

const char kInterestingBytes[] = {0,   1,   '\x7f', '\x80', '\xff', '"', '\\', '{', '}',  '[',
                                  ']', '<', '>',    '%',    '/',    '=', ';',  ',', '\n', '&',
                                  '#', '?', ':',    '@',    '+',    '.', '-',  'e', 'u',  'U'};
const char* const kInterestingTexts[] = {"-1",
                                         "0",
                                         "4294967296",
                                         "9223372036854775808",
                                         "1e400",
                                         "-0.0",
                                         "\\u0000",
                                         "\\ud800",
                                         "%00",
                                         "%zz",
                                         "%",
                                         "\xf0\x9f\x8e\xb5",
                                         "\xc3",
                                         "]]>",
                                         "/*",
                                         "//",
                                         "\"",
                                         "//:",
                                         "[::1]",
                                         ":65536",
                                         "&amp;",
                                         "<!--",
                                         "\x00\x00\x00\x7f"};

std::string chunkOf(const std::string& text, Random& random) {
  if (text.empty()) return {};
  std::size_t at = random.below(text.size());
  return text.substr(at, 1 + random.below(std::min<std::size_t>(64, text.size() - at)));
}

void mutateOnce(std::string& input, const std::vector<std::string>& corpus, Random& random) {
  const std::string& other = corpus[random.below(corpus.size())];
  std::size_t at = random.below(input.size() + 1);
  switch (random.below(9)) {
    case 0:  // flip one bit
      if (!input.empty())
        input[random.below(input.size())] ^= static_cast<char>(1 << random.below(8));
      break;
    case 1:  // replace a byte with a telling one
      if (!input.empty())
        input[random.below(input.size())] =
            kInterestingBytes[random.below(sizeof kInterestingBytes)];
      break;
    case 2:  // cut a range
      if (at < input.size()) input.erase(at, 1 + random.below(16));
      break;
    case 3:  // insert random bytes
      for (std::size_t n = 1 + random.below(8); n > 0; --n)
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                     static_cast<char>(random.next()));
      break;
    case 4:  // insert a telling text
      input.insert(at, kInterestingTexts[random.below(std::size(kInterestingTexts))]);
      break;
    case 5:  // repeat a piece of itself
      input.insert(at, chunkOf(input, random));
      break;
    case 6:  // truncate
      input.resize(at);
      break;
    case 7:  // splice: this input's head, another's tail
      input = input.substr(0, at) + other.substr(random.below(other.size() + 1));
      break;
    case 8:  // overwrite with a piece of another input
      if (!input.empty()) {
        std::string piece = chunkOf(other, random);
        std::size_t where = random.below(input.size());
        input.replace(where, std::min(piece.size(), input.size() - where), piece);
      }
      break;
  }
  if (input.size() > kMaxInput) input.resize(kMaxInput);
}

bool readFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

struct Options {
  std::size_t mutations = 2000;
  std::uint64_t seed = 20261212;
  double maxSeconds = 5;
  unsigned timeout = 10;
  std::vector<fs::path> paths;
};

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view name) -> const char* {
      return arg.substr(0, name.size()) == name ? argv[i] + name.size() : nullptr;
    };
    if (const char* v = value("--mutations=")) {
      options.mutations = std::strtoull(v, nullptr, 10);
    } else if (const char* v = value("--seed=")) {
      options.seed = std::strtoull(v, nullptr, 10);
    } else if (const char* v = value("--max-seconds=")) {
      options.maxSeconds = std::strtod(v, nullptr);
    } else if (const char* v = value("--timeout=")) {
      options.timeout = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    } else if (const char* v = value("--crash-file=")) {
      std::snprintf(gCrashFile, sizeof gCrashFile, "%s", v);
    } else if (arg.substr(0, 2) == "--") {
      std::fprintf(stderr, "fuzz: unknown option %s\n", argv[i]);
      return false;
    } else {
      options.paths.emplace_back(arg);
    }
  }
  return true;
}

void runOne(const std::string& input, unsigned timeout) {
  gCurrent = &input;
  armTimeout(timeout);
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  armTimeout(0);
  gCurrent = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) return 2;
  installHandlers();

  std::vector<std::string> corpus;
  for (const auto& path : options.paths) {
    std::vector<fs::path> files;
    std::error_code error;
    if (fs::is_directory(path, error)) {
      for (const auto& entry : fs::directory_iterator(path, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(path);
    }
    for (const auto& file : files) {
      std::string bytes;
      if (!readFile(file, bytes)) {
        std::fprintf(stderr, "fuzz: cannot read %s\n", file.c_str());
        return 2;
      }
      corpus.push_back(std::move(bytes));
    }
  }

  runOne(std::string(), options.timeout);
  for (const auto& input : corpus) runOne(input, options.timeout);
  if (corpus.empty()) corpus.emplace_back();

  const auto start = std::chrono::steady_clock::now();
  Random random(options.seed);
  std::size_t done = 0;
  for (; done < options.mutations; ++done) {
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed.count() > options.maxSeconds) break;
    std::string input = corpus[random.below(corpus.size())];
    for (std::size_t n = 1 + random.below(4); n > 0; --n) mutateOnce(input, corpus, random);
    runOne(input, options.timeout);
  }
  std::printf("fuzz: %zu corpus inputs and %zu mutants passed\n", corpus.size(), done);
  return 0;
}

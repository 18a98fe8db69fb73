// For the tests only: runs the real zandrel, bbstool and zip binaries as child
// processes (never through a shell) against a sample BBS in a temporary directory.
//
//   root/home   HomeDir: zandrel.cfg, zandrel.log, timedate.dat, temp\
//   root/bbs    the BBS made by `bbstool init`; its file areas under root/bbs/FILES
//   root/up     upload lists
#ifndef ZANDREL_APP_END_TO_END_TESTING_H_
#define ZANDREL_APP_END_TO_END_TESTING_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zandrel::testing {

namespace fs = std::filesystem;

constexpr const char* kBanner = "Zandrel v1.7a from Kelvo Software";
constexpr const char* kRunStartLine = "----- Zandrel v1.7a from Kelvo Software";

struct RunResult {
  int exit_code = -1;
  std::string console;  // standard output, CR removed
};

inline std::string BinPath(const std::string& name) { return std::string(ZANDREL_BIN_DIR) + "/" + name; }

// Host path to DOS path under the default drive map (C: is the host root).
inline std::string DosPath(const fs::path& host) {
  std::string dos = "C:" + host.string();
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void SetModificationTime(const fs::path& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

inline time_t ModificationTime(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mtime;
}

// Lines of a text that may end in CR LF or LF; a last line end adds no empty line.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Runs `program` with `args` in `cwd` with exactly the environment `env`, standard
// input empty, standard output captured.
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const fs::path& cwd, const std::vector<std::string>& env) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string dir = cwd.string();

  RunResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    const int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, STDIN_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) result.console.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::erase(result.console, '\r');
  return result;
}

// The host environment a child gets besides what a test sets: the time zone and the
// sanitizers' settings, so that file times and reports behave as in the test.
inline std::vector<std::string> InheritedEnvironment() {
  std::vector<std::string> env;
  for (const char* name : {"TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// What a child run of zandrel is given.
struct ZandrelOptions {
  std::vector<std::string> args;
  bool extractor_on_path = true;  // ZANDREL_BIN_DIR on PATH
  std::optional<std::string> slbbs;  // unset: the fixture's BBS; "": no SLBBS at all
  std::vector<std::string> extra_env;
};

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zandrel-app-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    bbs_ = root_ / "bbs";
    up_ = root_ / "up";
    fs::create_directories(home_);
    fs::create_directories(up_);
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static std::string HostPathVariable(bool with_bin_dir) {
    return std::string("PATH=") + (with_bin_dir ? std::string(ZANDREL_BIN_DIR) + ":" : "") +
           "/usr/bin:/bin";
  }

  RunResult Bbstool(const std::vector<std::string>& args) {
    std::vector<std::string> env = InheritedEnvironment();
    env.push_back(HostPathVariable(false));
    return RunProgram(BinPath("bbstool"), args, root_, env);
  }

  // `bbstool init` of the fixture's BBS with the given options.
  void InitBbs(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"init", bbs_.string()};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult r = Bbstool(args);
    ASSERT_EQ(r.exit_code, 0) << r.console;
  }

  // The usual BBS: file area FILES, subboard GENERAL.
  void InitStandardBbs(const std::vector<std::string>& more = {}) {
    std::vector<std::string> options = {"--file-area", "FILES", "--subboard", "GENERAL"};
    options.insert(options.end(), more.begin(), more.end());
    InitBbs(options);
  }

  fs::path AreaDir(const std::string& area = "FILES") const { return bbs_ / "FILES" / area; }

  void ExpectBbsClean() {
    const RunResult r = Bbstool({"check", bbs_.string()});
    EXPECT_EQ(r.exit_code, 0) << r.console;
  }

  RunResult Zandrel(const ZandrelOptions& options = {}) {
    std::vector<std::string> env = InheritedEnvironment();
    env.push_back(HostPathVariable(options.extractor_on_path));
    const std::string slbbs = options.slbbs.value_or(DosPath(bbs_));
    if (!slbbs.empty()) env.push_back("SLBBS=" + slbbs);
    env.insert(env.end(), options.extra_env.begin(), options.extra_env.end());
    return RunProgram(BinPath("zandrel"), options.args, home_, env);
  }

  void WriteConfig(const std::string& text) { WriteFile(home_ / "zandrel.cfg", text); }

  // zandrel.cfg with one job: area FILES, the list root/up/LIST.TXT holding `lines`.
  void WriteJob(const std::vector<std::string>& lines, const std::string& subboard = "GENERAL",
                const std::string& area = "FILES") {
    std::string list;
    for (const std::string& l : lines) list += l + "\r\n";
    WriteFile(ListPath(), list);
    WriteConfig(area + " " + DosPath(ListPath()) + " " + subboard + "\r\n");
  }

  fs::path ListPath() const { return up_ / "LIST.TXT"; }

  std::vector<std::string> LogLines() const { return SplitLines(ReadFile(home_ / "zandrel.log")); }

  // The messages of the last run's log lines, time stamps removed.
  std::vector<std::string> LastRunMessages() const {
    const std::vector<std::string> lines = LogLines();
    size_t start = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == kRunStartLine) start = i + 1;
    }
    std::vector<std::string> messages;
    for (size_t i = start; i < lines.size(); ++i) messages.push_back(StripStamp(lines[i]));
    return messages;
  }

  // " 5-07-96  14:05  AREA: X" -> "AREA: X"; a line without that stamp is kept whole
  // behind a marker, so that a comparison shows it.
  static std::string StripStamp(const std::string& line) {
    const bool stamped = line.size() >= 17 && line[2] == line[5] &&
                         (line[2] == '-' || line[2] == '/') && line.compare(8, 2, "  ") == 0 &&
                         line[12] == ':' && line.compare(15, 2, "  ") == 0;
    return stamped ? line.substr(17) : "<unstamped> " + line;
  }

  fs::path root_, home_, bbs_, up_;
};

}  // namespace zandrel::testing

#endif  // ZANDREL_APP_END_TO_END_TESTING_H_

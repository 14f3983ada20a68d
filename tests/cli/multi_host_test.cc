// The README's multi-host recipe, as written, against a real OpenSSH server
// that the test starts on the loopback interface with keys made for the run:
// the files travel to the "remote" side, are cleaned there by the built
// program, come back equal to what a one-file job writes, and leave nothing
// behind on that side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_folder.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Quoted;
using testsupport::ReadFile;
using testsupport::Shell;
using Lines = std::vector<std::string>;

const std::string kCorpus = SEGSWEEP_CORPUS_DIR;
const std::string kSshd = "/usr/sbin/sshd";

// The standard output of `command`, run with the shell in `folder`.
std::string Output(const fs::path& folder, const std::string& command) {
  const fs::path out = folder / "output.txt";
  Shell("cd " + Quoted(folder.string()) + " && { " + command + "; } > output.txt");
  std::string text = ReadFile(out.string());
  fs::remove(out);
  return text;
}

// An OpenSSH server of the test's own in `folder`, on 127.0.0.1 at a port
// that was free when it started, accepting only a user key made for the run.
// Its sessions begin in `home`, with HOME set to it, TMPDIR to `tmp` and
// `bin` first on the PATH, so that the "remote" side is a folder the test
// can look into. The client side is a configuration file: `ssh -F <it>
// remote-a` (or `remote-b`, a second name for the same server) logs in,
// checking the server's key, through one shared connection.
class LoopbackSshd {
 public:
  LoopbackSshd(const fs::path& folder, const fs::path& home, const fs::path& tmp,
               const fs::path& bin)
      : folder_(folder) {
    if (!Shell("cd " + Quoted(folder_.string()) +
               " && ssh-keygen -q -t ed25519 -N '' -C host -f host_key < /dev/null"
               " && ssh-keygen -q -t ed25519 -N '' -C user -f user_key < /dev/null")) {
      why_ = "ssh-keygen failed";
      return;
    }
    // Debian's service makes the server's privilege separation folder at
    // start; a server run as root refuses to start without it.
    Shell("[ \"$(id -u)\" != 0 ] || mkdir -p -m 0755 /run/sshd");
    const char* path = std::getenv("PATH");
    const std::string sessionPath = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
    // A port can be taken between the look-up and the server's bind (tests
    // run side by side): then another one is tried.
    for (int attempt = 0; attempt < 5 && !listening_; ++attempt) {
      port_ = Output(folder_,
                     "perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1,"
                     " LocalAddr => \"127.0.0.1\", LocalPort => 0, Proto => \"tcp\")->sockport'");
      if (port_.empty()) {
        why_ = "no free port on 127.0.0.1";
        return;
      }
      std::ofstream(folder_ / "sshd_config")
          << "ListenAddress 127.0.0.1:" << port_ << "\n"
          << "HostKey " << File("host_key") << "\n"
          << "PidFile " << File("sshd.pid") << "\n"
          << "AuthorizedKeysFile " << File("user_key.pub") << "\n"
          << "AuthenticationMethods publickey\n"
             "PasswordAuthentication no\n"
             "KbdInteractiveAuthentication no\n"
             "UsePAM no\n"
             // The temporary folder lies in the world-writable /tmp.
             "StrictModes no\n"
             "PermitUserRC no\n"
             "X11Forwarding no\n"
             // Every job's commands share one connection.
             "MaxSessions 100\n"
          << "SetEnv \"HOME=" << home.string() << "\" \"TMPDIR=" << tmp.string() << "\" \"PATH="
          << sessionPath << "\"\n"
          << "ForceCommand cd && eval \"$SSH_ORIGINAL_COMMAND\"\n";
      Start();
    }
    if (!listening_) return;
    std::ofstream(folder_ / "known_hosts")
        << "[127.0.0.1]:" << port_ << " " << ReadFile(File("host_key.pub"));
    std::ofstream(folder_ / "ssh_config")
        << "Host remote-a remote-b\n"
        << "  HostName 127.0.0.1\n"
        << "  Port " << port_ << "\n"
        << "  IdentityFile " << File("user_key") << "\n"
        << "  IdentitiesOnly yes\n"
           "  IdentityAgent none\n"
        << "  UserKnownHostsFile " << File("known_hosts") << "\n"
        << "  GlobalKnownHostsFile /dev/null\n"
           "  StrictHostKeyChecking yes\n"
           "  BatchMode yes\n"
           "  ControlMaster auto\n"
        << "  ControlPath " << File("control") << "\n"
        // Long enough to span the run; short enough to end on its own
        // should the test itself be killed.
        << "  ControlPersist 20\n";
  }

  // Ends the shared connection and stops the server, whatever happened.
  ~LoopbackSshd() {
    if (listening_) Shell(Ssh() + " -O exit remote-a > /dev/null 2>&1");
    Stop();
  }
  LoopbackSshd(const LoopbackSshd&) = delete;
  LoopbackSshd& operator=(const LoopbackSshd&) = delete;

  bool listening() const { return listening_; }
  // Why the server does not listen, with its log.
  std::string why() const { return why_ + "\n" + ReadFile(File("sshd.log")); }
  // The client command, without the host name.
  std::string Ssh() const { return "ssh -F " + File("ssh_config"); }

 private:
  std::string File(const std::string& name) const { return (folder_ / name).string(); }

  // Runs the server in the foreground of a thread's shell until it listens
  // or ends.
  void Start() {
    for (const char* name : {"sshd.log", "server.pid"}) fs::remove(folder_ / name);
    ended_ = false;
    const std::string line = "cd " + Quoted(folder_.string()) +
                             " && echo $$ > server.pid && exec " + kSshd +
                             " -D -e -f sshd_config < /dev/null 2> sshd.log";
    thread_ = std::thread([this, line] {
      Shell(line);
      ended_ = true;
    });
    const std::string ready = "Server listening on 127.0.0.1 port " + port_ + ".";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
      if (ReadFile(File("sshd.log")).find(ready) != std::string::npos &&
          fs::exists(folder_ / "sshd.pid")) {
        listening_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why_ = ended_ ? "the server ended" : "the server did not listen in time";
    Stop();
  }

  void Stop() {
    if (!thread_.joinable()) return;
    while (!ended_ && !fs::exists(folder_ / "server.pid"))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended_) Shell("kill -TERM " + ReadFile(File("server.pid")) + " 2> /dev/null");
    thread_.join();
  }

  fs::path folder_;
  std::string port_;
  std::thread thread_;
  std::atomic<bool> ended_{true};
  bool listening_ = false;
  std::string why_;
};

// Sorted names of the entries of `folder`.
Lines SortedNamesIn(const fs::path& folder) {
  Lines names = testsupport::NamesIn(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// The README's multi-host recipe over copies of the corpus, spread over two
// sshlogins of one loopback server: every output equals the one-file job's,
// a file that fails has no output and its report in its own log, the job
// log holds each job's exit status, and nothing is left on the remote side.
TEST(MultiHostTest, ReadmeRecipeOverSsh) {
  testsupport::ScopedTempDir dir;
  const char* ci = std::getenv("CI");
  const std::string missing = Output(
      dir.path(),
      "for tool in " + kSshd + " ssh ssh-keygen rsync parallel perl; do"
      " command -v $tool > /dev/null || printf '%s ' $tool; done");
  if (!missing.empty()) {
    const std::string why = "the multi-host recipe needs " + missing +
                            "(Debian's openssh-server, openssh-client, rsync, parallel)";
    if (ci != nullptr && std::string(ci) == "true") FAIL() << why;
    GTEST_SKIP() << why;
  }
  const std::vector<testsupport::CorpusSample> samples = testsupport::CorpusSamples(kCorpus);
  if (samples.empty()) GTEST_SKIP() << "no corpus at " << kCorpus;
  const std::string script = testsupport::ReadmeRecipe("multi-host");
  ASSERT_FALSE(script.empty()) << "no multi-host recipe in the README";

  const fs::path work = dir.path() / "work";  // the recipe's folder
  for (const char* name : {"server", "remote", "remote-tmp", "bin", "home", "want", "work/in"})
    fs::create_directories(dir.path() / name);
  fs::create_symlink(testsupport::kProgramUnderTest, dir.path() / "bin" / "segsweep");
  // Real copies: a link would travel as a link.
  for (const testsupport::CorpusSample& sample : samples)
    fs::copy_file(sample.path, work / "in" / sample.name);

  // What the one-file job writes for each file, and its exit status.
  std::map<std::string, int> status;
  std::istringstream statuses(
      Output(dir.path(), "for f in work/in/*; do n=$(basename \"$f\");"
                         " SEGSWEEP_ERROR_LOG=\"want/$n.log\" " +
                             Quoted(testsupport::kProgramUnderTest) +
                             " \"$f\" \"want/$n\" /U > /dev/null; echo \"$? $n\"; done"));
  for (std::string line; std::getline(statuses, line);)
    status[line.substr(line.find(' ') + 1)] = std::stoi(line);
  ASSERT_EQ(samples.size(), status.size());

  LoopbackSshd server(dir.path() / "server", dir.path() / "remote", dir.path() / "remote-tmp",
                      dir.path() / "bin");
  ASSERT_TRUE(server.listening()) << server.why();
  // The shared connection is opened here, and the login checked, so that
  // a refused login is told apart from a failing recipe.
  ASSERT_TRUE(Shell(server.Ssh() + " remote-a true < /dev/null")) << server.why();

  std::ofstream(work / "hosts.txt") << "8/" << server.Ssh() << " remote-a\n"
                                    << "8/" << server.Ssh() << " remote-b\n";
  std::ofstream(work / "recipe.sh") << script;
  // GNU parallel keeps its state in HOME; the user's own stays untouched.
  Shell("cd " + Quoted(work.string()) + " && HOME=" + Quoted((dir.path() / "home").string()) +
        " bash recipe.sh > recipe.txt 2>&1 < /dev/null");
  const std::string recipeOutput = ReadFile((work / "recipe.txt").string());
  SCOPED_TRACE(recipeOutput);

  Lines outputs, logs = {"jobs.tsv"};
  for (const auto& [name, exit] : status) {
    SCOPED_TRACE(name);
    logs.push_back(name + ".log");
    const std::string log = ReadFile((work / "logs" / logs.back()).string());
    if (exit == 0) {
      outputs.push_back(name);
      EXPECT_EQ(ReadFile((dir.path() / "want" / name).string()),
                ReadFile((work / "out" / name).string()));
      EXPECT_EQ("", log);
    } else {
      EXPECT_NE(std::string::npos, log.find("SEGSWEEP ends with return code 1"));
    }
  }
  // Nothing else came back: no output of a failed job, no transfer's
  // temporary file.
  std::sort(logs.begin(), logs.end());
  EXPECT_EQ(outputs, SortedNamesIn(work / "out"));
  EXPECT_EQ(logs, SortedNamesIn(work / "logs"));
  EXPECT_NE(outputs.size(), status.size()) << "the corpus no longer holds a failing file";

  // The job log: one line per file with the exit status its job had.
  std::map<std::string, int> logged;
  std::istringstream jobs(ReadFile((work / "logs" / "jobs.tsv").string()));
  const std::regex row(R"(^\d+\t(?:[^\t]*\t){5}(\d+)\t\d+\t.* segsweep in/(\S+) .*)");
  for (std::string line; std::getline(jobs, line);) {
    std::smatch match;
    if (std::regex_match(line, match, row)) logged[match[2]] = std::stoi(match[1]);
  }
  EXPECT_EQ(status, logged);

  EXPECT_EQ(Lines{}, SortedNamesIn(dir.path() / "remote"));
  EXPECT_EQ(Lines{}, SortedNamesIn(dir.path() / "remote-tmp"));
}

}  // namespace

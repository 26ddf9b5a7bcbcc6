// The QEMU kit: the command line it writes, the firmware it picks, the QMP
// messages it reads, and a machine's life cycle on a stand-in QEMU.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/qemu/ovmf_firmware.h"
#include "tools/qemu/qemu_command_line.h"
#include "tools/qemu/qemu_machine.h"
#include "tools/qemu/qmp_stream.h"

namespace qemu_kit {
namespace {

namespace fs = std::filesystem;

bool HasPair(const std::vector<std::string>& args, const std::string& option, const std::string& value) {
  // The bound is written as i + 1 < size because size() - 1 would wrap around on an empty list.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option && args[i + 1] == value) return true;
  }
  return false;
}

// The baseline: no KVM, no QMP, a read-only image and firmware without SMM. Expected strings in
// the tests repeat these paths, so a change here has to be made there too.
CommandLineSettings PlainSettings() {
  CommandLineSettings settings;
  settings.binary = "/usr/bin/qemu-system-x86_64";
  settings.image = "/images/disk.img";
  settings.firmware = {"/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd", false};
  settings.vars_copy = "/tmp/w/ovmf-vars.fd";
  return settings;
}

// A journal kept in the image needs the guest to write it; only then.
TEST(QemuCommandLineTest, TheImageIsWritableOnlyWhenAsked) {
  CommandLineSettings settings = PlainSettings();
  settings.writable_image = true;
  const auto args = QemuCommandLine(settings);
  EXPECT_TRUE(HasPair(args, "-drive", "if=none,id=disk0,format=raw,readonly=off,file=/images/disk.img"));
  // Making the disk writable must not loosen the firmware code, which stays read-only.
  EXPECT_TRUE(HasPair(args, "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=/usr/share/OVMF/OVMF_CODE_4M.fd"));
}

// A USB stick the tests can unplug and plug back: its block node is apart
// from the device, and no stick is there unless asked.
TEST(QemuCommandLineTest, AUsbStickOnlyWhenAsked) {
  CommandLineSettings settings = PlainSettings();
  EXPECT_FALSE(HasPair(QemuCommandLine(settings), "-device", "qemu-xhci,id=xhci0"));
  settings.usb_stick = "/tmp/a,b/stick.img";
  const auto args = QemuCommandLine(settings);
  EXPECT_TRUE(HasPair(args, "-device", "qemu-xhci,id=xhci0"));
  // The comma in the directory name is doubled: /tmp/a,b becomes /tmp/a,,b, which QEMU reads back
  // as one comma.
  EXPECT_TRUE(HasPair(args, "-blockdev", "driver=file,node-name=usbstick0-disk-file,filename=/tmp/a,,b/stick.img"));
  EXPECT_TRUE(HasPair(args, "-blockdev", "driver=raw,node-name=usbstick0-disk,file=usbstick0-disk-file"));
  EXPECT_TRUE(HasPair(args, "-device", "usb-storage,bus=xhci0.0,port=1,drive=usbstick0-disk,id=usbstick0,bootindex=2"));
  // The function must give the same text as the command line, so that a stick plugged back has the
  // same port, id and boot index as the one QEMU started with.
  EXPECT_EQ(UsbStickDevice(), "usb-storage,bus=xhci0.0,port=1,drive=usbstick0-disk,id=usbstick0,bootindex=2");
}

TEST(QemuCommandLineTest, BootsTheImageReadOnlyWithAPrivateVariableStore) {
  CommandLineSettings settings = PlainSettings();
  settings.qmp = true;
  const auto args = QemuCommandLine(settings);
  EXPECT_EQ(args.front(), "/usr/bin/qemu-system-x86_64");
  EXPECT_TRUE(HasPair(args, "-machine", "q35"));
  EXPECT_TRUE(HasPair(args, "-accel", "tcg"));
  EXPECT_FALSE(HasPair(args, "-accel", "kvm"));
  EXPECT_TRUE(HasPair(args, "-net", "none"));
  EXPECT_TRUE(HasPair(args, "-display", "none"));
  EXPECT_TRUE(HasPair(args, "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=/usr/share/OVMF/OVMF_CODE_4M.fd"));
  EXPECT_TRUE(HasPair(args, "-drive", "if=pflash,format=raw,unit=1,file=/tmp/w/ovmf-vars.fd"));
  EXPECT_TRUE(HasPair(args, "-drive", "if=none,id=disk0,format=raw,readonly=on,file=/images/disk.img"));
  // By default the serial console is a socket QEMU finds already open as descriptor 3, and QMP,
  // when asked for, is one on descriptor 4. Whoever starts QEMU must place them at these numbers.
  EXPECT_TRUE(HasPair(args, "-chardev", "socket,id=serial0,fd=3"));
  EXPECT_TRUE(HasPair(args, "-chardev", "socket,id=qmp0,fd=4"));
  EXPECT_TRUE(HasPair(args, "-mon", "chardev=qmp0,mode=control"));
  // The packaged variable store itself is never handed to QEMU.
  for (const std::string& arg : args) EXPECT_EQ(arg.find("OVMF_VARS_4M.fd"), std::string::npos) << arg;
}

TEST(QemuCommandLineTest, ConsolesAcceleratorsAndSecureBoot) {
  CommandLineSettings settings = PlainSettings();
  settings.serial = SerialWiring::kTerminal;
  settings.kvm = true;
  auto args = QemuCommandLine(settings);
  EXPECT_TRUE(HasPair(args, "-serial", "mon:stdio"));
  EXPECT_TRUE(HasPair(args, "-accel", "kvm"));
  EXPECT_TRUE(HasPair(args, "-accel", "tcg"));  // the fallback when KVM fails to start
  // QMP stays off unless settings.qmp is set; choosing KVM or a terminal does not bring it in.
  EXPECT_FALSE(HasPair(args, "-mon", "chardev=qmp0,mode=control"));

  // The same settings object goes on, so kvm is still true here; only the console and the
  // firmware's needs change.
  settings.serial = SerialWiring::kTelnetServer;
  settings.listen_host = "127.0.0.1";
  settings.listen_port = "4321";
  settings.firmware.needs_smm = true;
  args = QemuCommandLine(settings);
  EXPECT_TRUE(HasPair(args, "-chardev", "socket,id=serial0,host=127.0.0.1,port=4321,server=on,wait=off,telnet=on"));
  // SMM shows in two places: the machine type gains smm=on, and the flash is marked secure so that
  // only code in SMM can write it.
  EXPECT_TRUE(HasPair(args, "-machine", "q35,smm=on"));
  EXPECT_TRUE(HasPair(args, "-global", "driver=cfi.pflash01,property=secure,value=on"));
}

// What the KVM probe starts: the firmware alone, on KVM or not at all, its
// console on standard output and its variables never written back.
TEST(QemuCommandLineTest, AMachineWithoutADiskForTheKvmProbe) {
  CommandLineSettings settings = PlainSettings();
  settings.image.clear();
  // The template itself is named as the store, with no copy made. That works only together with
  // snapshot=on, which sends the guest's writes to a temporary overlay and leaves the template as
  // it was.
  settings.vars_copy = settings.firmware.vars_template;
  settings.vars_snapshot = true;
  settings.serial = SerialWiring::kStdout;
  settings.kvm = true;
  settings.emulation_fallback = false;
  const auto args = QemuCommandLine(settings);
  EXPECT_TRUE(HasPair(args, "-accel", "kvm"));
  // With emulation as a fallback, a QEMU that could not use KVM would still print firmware output,
  // and the probe would take that for a working KVM.
  EXPECT_FALSE(HasPair(args, "-accel", "tcg"));
  EXPECT_TRUE(HasPair(args, "-serial", "stdio"));
  EXPECT_TRUE(HasPair(args, "-drive", "if=pflash,format=raw,unit=1,snapshot=on,file=/usr/share/OVMF/OVMF_VARS_4M.fd"));
  // A search for substrings in every argument, so it catches a leftover drive, a device that
  // refers to it and a socket, whatever option they come under.
  for (const std::string& arg : args) {
    EXPECT_EQ(arg.find("disk0"), std::string::npos) << arg;
    EXPECT_EQ(arg.find("chardev"), std::string::npos) << arg;
  }
}

TEST(QemuCommandLineTest, CommasInPathsCannotAddOptions) {
  EXPECT_EQ(QemuValue("plain"), "plain");
  EXPECT_EQ(QemuValue("a,format=qcow2"), "a,,format=qcow2");
  // Each comma is doubled on its own, so two become four.
  EXPECT_EQ(QemuValue(",,"), ",,,,");
  CommandLineSettings settings = PlainSettings();
  settings.image = "/x/disk.img,readonly=off";
  settings.firmware.code = "/c,d";
  const auto args = QemuCommandLine(settings);
  // After the doubling, ",,readonly=off" is part of the file name, and the one readonly option
  // QEMU sees is the "on" before it.
  EXPECT_TRUE(HasPair(args, "-drive", "if=none,id=disk0,format=raw,readonly=on,file=/x/disk.img,,readonly=off"));
  EXPECT_TRUE(HasPair(args, "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=/c,,d"));
}

TEST(FindFirmwareTest, RefusesHalfAPairAndUnreadableFiles) {
  // mkstemp creates the file with no content and fills in the X of the name; closed at once, it
  // serves as the empty variable store below.
  std::string name = (fs::temp_directory_path() / "empty-vars.XXXXXX").string();
  const int fd = mkstemp(name.data());
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string empty = name;
  struct Case {
    FirmwareChoice choice;
    std::string error;
  };
  // An empty path means the option was not given. The rows about a bad store name the usual code
  // file, so that the store is what gets refused.
  const Case cases[] = {
      {{false, "/usr/share/OVMF/OVMF_CODE_4M.fd", ""}, "give both --ovmf-code and --ovmf-vars"},
      {{false, "", "/usr/share/OVMF/OVMF_VARS_4M.fd"}, "give both --ovmf-code and --ovmf-vars"},
      {{false, "/usr/share/OVMF/OVMF_CODE_4M.fd", "/nonexistent/VARS.fd"},
       "cannot read the firmware file /nonexistent/VARS.fd: No such file or directory"},
      {{false, "/usr/share/OVMF/OVMF_CODE_4M.fd", empty}, "cannot read the firmware file " + empty + ": it is empty"},
      {{false, "/usr/share/OVMF/OVMF_CODE_4M.fd", "/dev/null"},
       "cannot read the firmware file /dev/null: it is a character device, not a regular file"},
  };
  for (const Case& c : cases) {
    FirmwareFiles files;
    std::string error;
    EXPECT_FALSE(FindFirmware(c.choice, files, error));
    EXPECT_EQ(error, c.error);
  }
  fs::remove(empty);
}

TEST(FindFirmwareTest, SecureBootTakesThePairWithTheTestKeysAndNeedsSmm) {
  FirmwareFiles files;
  std::string error;
  ASSERT_TRUE(FindFirmware({true, "", ""}, files, error)) << error;
  EXPECT_EQ(files.code, "/usr/share/OVMF/OVMF_CODE_4M.snakeoil.fd");
  EXPECT_EQ(files.vars_template, "/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd");
  EXPECT_TRUE(files.needs_smm);
  // The same files object is filled a second time on purpose: a needs_smm left true by the Secure
  // Boot pair would fail the last check.
  ASSERT_TRUE(FindFirmware({false, "", ""}, files, error)) << error;
  EXPECT_EQ(files.code, "/usr/share/OVMF/OVMF_CODE_4M.fd");
  EXPECT_FALSE(files.needs_smm);
}

// Feed keeps an unfinished line until the rest arrives and adds each complete message to the
// vector. The first chunk ends inside "RESET" and the second inside "return", so each cut falls in
// the middle of a word.
TEST(QmpStreamTest, MessagesSplitAcrossReadsAndGarbageBetween) {
  QmpStream stream;
  std::vector<QmpMessage> messages;
  stream.Feed(R"({"QMP": {"version": {}}})"
              "\n"
              R"({"return": {}})"
              "\nnot json\n{\"event\": \"RE",
              messages);
  stream.Feed("SET\", \"data\": {\"guest\": true}}\n{\"error\": {\"class\": \"GenericError\"}}\n{\"ret", messages);
  // Greeting, return, event and error make four: the line that is not JSON adds none, and the
  // unfinished {"ret is held back.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].kind, QmpMessage::Kind::kGreeting);
  EXPECT_EQ(messages[1].kind, QmpMessage::Kind::kReturn);
  EXPECT_EQ(messages[2].kind, QmpMessage::Kind::kEvent);
  EXPECT_EQ(messages[2].event, "RESET");
  EXPECT_TRUE(messages[2].body["data"]["guest"].get<bool>());
  EXPECT_EQ(messages[3].kind, QmpMessage::Kind::kError);
  messages.clear();
  // This completes the held {"ret to {"return": {}}, which shows that the rest of a chunk survives
  // between calls.
  stream.Feed("urn\": {}}\n", messages);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, QmpMessage::Kind::kReturn);
}

TEST(QmpStreamTest, CommandsAreJsonLinesWithTheTextEscaped) {
  EXPECT_EQ(QmpStream::Capabilities(), "{\"execute\":\"qmp_capabilities\"}\n");
  // Parsed back rather than compared as text: the quotes and the backslash must come out as they
  // went in, however they were escaped.
  const auto command = nlohmann::json::parse(QmpStream::HumanMonitorCommand("sendkey \"esc\"\\"));
  EXPECT_EQ(command["execute"], "human-monitor-command");
  EXPECT_EQ(command["arguments"]["command-line"], "sendkey \"esc\"\\");
}

class QemuMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the name keeps test processes that run side by side out of each other's
    // directories.
    work_ = fs::temp_directory_path() / ("qemu-kit-test-" + std::to_string(getpid()));
    fs::create_directories(work_);
    image_ = (work_ / "disk.img").string();
    std::ofstream(image_) << "not really a disk";
    args_file_ = (work_ / "args").string();
    setenv("FAKE_QEMU_ARGS", args_file_.c_str(), 1);
    settings_.qemu_binary = FAKE_QEMU;
    settings_.image = image_;
  }
  void TearDown() override { fs::remove_all(work_); }

  std::vector<std::string> RecordedArguments() const {
    std::ifstream file(args_file_);
    std::vector<std::string> args;
    // The file holds one argument per line, in the order QEMU got them.
    for (std::string line; std::getline(file, line);) args.push_back(line);
    return args;
  }

  // The stand-in waits for one key before it ends.
  static void TypeAndWait(QemuMachine& machine) {
    // A failed ASSERT returns from this helper alone, and the macro needs a void function. Without
    // the key the wait below would not end.
    ASSERT_EQ(write(machine.serial_fd(), "k", 1), 1);
    machine.WaitForExit();
  }

  fs::path work_;
  std::string image_;
  std::string args_file_;
  MachineSettings settings_;
};

TEST_F(QemuMachineTest, ConnectsTheSerialConsoleAndCleansUpItsTemporaryState) {
  QemuMachine machine;
  std::string error;
  ASSERT_TRUE(machine.Start(settings_, error)) << error;
  // Exactly the greeting's length: 20 characters plus \r\n make 22. That leaves no room for a
  // terminating zero, hence the explicit size when the string is built.
  char greeting[22] = {};
  ASSERT_EQ(read(machine.serial_fd(), greeting, sizeof greeting), static_cast<ssize_t>(sizeof greeting));
  EXPECT_EQ(std::string(greeting, sizeof greeting), "hello from the guest\r\n");
  ASSERT_EQ(write(machine.serial_fd(), "k", 1), 1);
  char echo = 0;
  ASSERT_EQ(read(machine.serial_fd(), &echo, 1), 1);
  EXPECT_EQ(echo, 'k');
  const auto status = machine.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3);
  EXPECT_EQ(machine.LastError(), "fake-qemu: giving up");

  // QEMU wrote to a copy of the store in a directory of its own, gone at the end.
  const auto args = RecordedArguments();
  std::string vars;
  for (const std::string& arg : args) {
    // unit=1 is the variable store, unit=0 the code. The path starts 5 characters after the
    // beginning of "file=".
    if (arg.rfind("if=pflash,format=raw,unit=1,file=", 0) == 0) vars = arg.substr(arg.find("file=") + 5);
  }
  ASSERT_FALSE(vars.empty());
  // The end of QEMU alone does not remove the folder; Stop does, so its files can still be read in
  // between.
  EXPECT_TRUE(fs::exists(vars));
  EXPECT_NE(vars.find("/reboot-stress-qemu."), std::string::npos) << vars;
  machine.Stop();
  EXPECT_FALSE(fs::exists(fs::path(vars).parent_path()));
}

// A bounded wait leaves a running QEMU alone; once it has ended, its status
// is collected once and told again on every later question.
TEST_F(QemuMachineTest, ABoundedWaitCollectsTheEndOnlyOnceItCame) {
  QemuMachine machine;
  std::string error;
  ASSERT_TRUE(machine.Start(settings_, error)) << error;
  const pid_t pid = machine.pid();
  EXPECT_FALSE(machine.WaitForExit(0.2).has_value());  // it waits for a key
  EXPECT_EQ(machine.pid(), pid);
  ASSERT_EQ(write(machine.serial_fd(), "k", 1), 1);
  const auto status = machine.WaitForExit(30);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3);
  // The pid is dropped with the status, since after reaping the number may be given to another
  // process.
  EXPECT_EQ(machine.pid(), -1);
  // The kernel hands out a child's status once, so these answers must come from what the machine
  // remembered.
  EXPECT_EQ(machine.PollExit(), status);
  EXPECT_EQ(machine.WaitForExit(0), status);
}

TEST_F(QemuMachineTest, AKeptStoreSurvivesTheNextStart) {
  settings_.state_dir = (work_ / "state").string();
  settings_.keep_vars = true;
  std::string error;
  {
    // The block ends this machine's life before another one starts on the same directory.
    QemuMachine machine;
    ASSERT_TRUE(machine.Start(settings_, error)) << error;
    TypeAndWait(machine);
  }
  const fs::path store = work_ / "state" / "ovmf-vars.fd";
  ASSERT_TRUE(fs::exists(store));
  // The extra bytes stand for variables the firmware saved. A fresh copy of the template would
  // bring the old size back, so an unchanged size later proves that the store was kept.
  std::ofstream(store, std::ios::app) << "written by the firmware";
  const auto size = fs::file_size(store);
  QemuMachine machine;
  ASSERT_TRUE(machine.Start(settings_, error)) << error;
  TypeAndWait(machine);
  EXPECT_EQ(fs::file_size(store), size);                  // not copied again
  EXPECT_TRUE(fs::exists(work_ / "state" / "qemu.log"));  // a given directory stays
}

TEST_F(QemuMachineTest, OneMachineAtATimeOnAGivenStateDirectory) {
  settings_.state_dir = (work_ / "state").string();
  fs::create_directories(settings_.state_dir);
  // A lock file left by a machine that is gone holds nothing.
  std::ofstream(work_ / "state" / "lock") << "999999\n";
  std::string error;
  QemuMachine first;
  ASSERT_TRUE(first.Start(settings_, error)) << error;
  std::string recorded;
  std::getline(std::ifstream(work_ / "state" / "lock"), recorded);
  // The lock file names the running QEMU, not this test process, and replaces the stale 999999;
  // the refusal below quotes the same pid.
  EXPECT_EQ(recorded, std::to_string(first.pid()));

  QemuMachine second;
  EXPECT_FALSE(second.Start(settings_, error));
  EXPECT_EQ(error, "another QEMU is running on " + settings_.state_dir + " (pid " + std::to_string(first.pid()) + ")");
  // Machines in temporary directories are not held back.
  MachineSettings temporary = settings_;
  // Without a state directory the machine makes a temporary folder of its own, so there is nothing
  // to share with the first.
  temporary.state_dir.clear();
  QemuMachine elsewhere;
  ASSERT_TRUE(elsewhere.Start(temporary, error)) << error;
  TypeAndWait(elsewhere);

  TypeAndWait(first);
  first.Stop();
  // The object refused before is used again: a failed Start leaves it able to start once the first
  // machine has ended and been stopped.
  ASSERT_TRUE(second.Start(settings_, error)) << error;
  TypeAndWait(second);
}

TEST_F(QemuMachineTest, SetupErrorsAreOneLine) {
  struct Case {
    std::string binary;
    std::string image;
    std::string error;
  };
  const Case cases[] = {
      {FAKE_QEMU, "/nonexistent/disk.img",
       "cannot read the disk image /nonexistent/disk.img: No such file or directory"},
      {"no-such-qemu", "disk.img",
       "QEMU is not installed (no-such-qemu not found; install the qemu-system-x86 package)"},
  };
  for (const Case& c : cases) {
    settings_.qemu_binary = c.binary;
    // The name "disk.img" in a row stands for the fixture's real image, so that the missing
    // program is the only thing wrong there.
    settings_.image = c.image == "disk.img" ? image_ : c.image;
    QemuMachine machine;
    std::string error;
    EXPECT_FALSE(machine.Start(settings_, error));
    EXPECT_EQ(error, c.error);
  }
}

// A run killed with SIGKILL cannot remove its temporary folder: the next
// machine started in a temporary folder removes the folders whose owner is
// gone, and no other: not a live machine's, nor anything it did not make.
TEST_F(QemuMachineTest, TheNextRunRemovesTheFoldersOfKilledRuns) {
  // A temporary directory of the test's own: the removal looks only at folders made here, not at
  // those of other runs on this host.
  const fs::path temp = work_ / "tmp";
  fs::create_directories(temp);
  const char* old_tmpdir = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = old_tmpdir ? old_tmpdir : "";
  setenv("TMPDIR", temp.c_str(), 1);

  // A run that starts a machine and is then killed.
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  const pid_t run = fork();
  if (run == 0) {
    QemuMachine machine;
    std::string error;
    // _exit skips the exit handlers and buffers copied from the test process, which must not run
    // twice.
    if (!machine.Start(settings_, error)) _exit(1);
    const std::string folder = fs::path(machine.log_path()).parent_path().string() + "\n";
    (void)!write(report[1], folder.data(), folder.size());
    // Keeps the machine alive until SIGKILL comes, so that its destructor does not run and the
    // folder stays behind.
    pause();
    _exit(0);
  }
  // With the parent's copy closed, a run that failed to start gives end of file on the read
  // instead of a wait without end.
  close(report[1]);
  char text[4096] = {};
  ASSERT_GT(read(report[0], text, sizeof text - 1), 0);
  close(report[0]);
  const fs::path killed = std::string(text, std::string(text).find('\n'));
  kill(run, SIGKILL);
  waitpid(run, nullptr, 0);
  // The premise of the test: the kill did leave a folder to clean up.
  ASSERT_TRUE(fs::is_directory(killed));

  std::string error;
  QemuMachine live;
  ASSERT_TRUE(live.Start(settings_, error)) << error;
  const fs::path live_folder = fs::path(live.log_path()).parent_path();
  // Look like ours, but are not a machine's folder.
  fs::create_directories(temp / "reboot-stress-qemu.nolock");
  std::ofstream(temp / "reboot-stress-qemu.file") << "a file";
  fs::create_directories(temp / "elsewhere");
  std::ofstream(temp / "elsewhere" / "lock") << "";
  // The link has the right name and leads to a directory with a lock file nobody holds, so code
  // that followed it would take it for a dead machine's folder.
  fs::create_directory_symlink(temp / "elsewhere", temp / "reboot-stress-qemu.link");

  QemuMachine next;
  ASSERT_TRUE(next.Start(settings_, error)) << error;
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(live_folder / "qemu.log"));
  for (const char* kept :
       {"reboot-stress-qemu.nolock", "reboot-stress-qemu.file", "reboot-stress-qemu.link", "elsewhere/lock"}) {
    // symlink_status looks at the link itself, where exists on the path would follow it. The row
    // elsewhere/lock checks that nothing was deleted through the link.
    EXPECT_TRUE(fs::exists(fs::symlink_status(temp / kept))) << kept;
  }
  TypeAndWait(live);
  TypeAndWait(next);
  live.Stop();
  next.Stop();
  // A variable that was unset is not the same as an empty one, so the pointer, not the saved text,
  // decides how to restore it.
  if (old_tmpdir) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace qemu_kit

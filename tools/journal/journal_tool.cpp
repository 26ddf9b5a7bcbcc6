// reboot-stress-journal: makes a new cycle journal for a run, and shows one
// as the machine left it. The image build uses `new`; a lab reads a stick's
// journal with `show`.
#include <iomanip>
#include <iostream>
#include <string>

#include "app/journal_layout.h"
#include "tools/command_line/program_command_line.h"
#include "tools/journal/journal_reader.h"
#include "tools/journal/journal_writer.h"

namespace {

// Prints the header figures, the records in sequence order, then torn slots and unexpected ends.
// Those findings do not change the exit status: it is 0 once the journal could be parsed.
int Show(const command_line::ProgramCommandLine& cli, const std::string& path) {
  journal::Contents contents;
  std::string error;
  if (!journal::ReadJournalFile(path, contents, error)) return cli.Error(error);
  std::cout << "run " << contents.run << ", " << contents.records << " slots, " << contents.history.size()
            << " records of the run\n";
  for (const journal::Record& record : contents.history) {
    std::cout << "seq " << record.seq << " boot " << record.boot << " " << record.mark << " end " << record.end
              << " read " << record.read << " reset " << record.reset << " resets " << record.resets << " at "
              << record.time;
    if (record.timing) {
      const journal::FirmwareTiming& t = *record.timing;
      std::cout << " fpdt " << t.fpdt << " reset-end " << t.resetEnd << " load-image " << t.loadImageStart
                << " start-image " << t.startImageStart << " tsc-hz " << t.tscHz;
      // A record can have timing with a frequency of 0; the figure is then left out rather than
      // printed as 0.
      if (const std::optional<std::uint64_t> since = journal::SinceResetNs(record))
        std::cout << " since-reset " << *since;
      for (const std::string& flag : t.flags) std::cout << " flag " << flag;
    }
    if (record.devices) {
      for (const journal::DeviceClassCount& c : *record.devices) {
        // setw lasts for one output, but hex and the fill character stay on the stream, so they
        // are put back for the decimal numbers that follow.
        std::cout << " " << c.name << " " << c.handles << "/" << std::hex << std::uppercase << std::setw(8)
                  << std::setfill('0') << c.hash << std::dec << std::setfill(' ');
      }
    }
    std::cout << "\n";
  }
  for (std::uint64_t slot : contents.torn) std::cout << "torn record in slot " << slot << "\n";
  for (const journal::UnexpectedEnd& end : contents.unexpected) {
    std::cout << "boot " << end.boot << " ended unexpectedly\n";
  }
  // The count comes from the newest record kept, not from counting records, so overwritten slots
  // do not lower it.
  std::cout << "resets " << contents.Resets() << (contents.Stopped() ? ", stopped" : "") << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  command_line::ProgramCommandLine cli("reboot-stress-journal",
                                       "Makes a new cycle journal (new) or shows what one holds (show).", std::cout,
                                       std::cerr, "", "Usage: reboot-stress-journal new|show FILE [OPTIONS]");
  CLI::App& app = cli.app();
  // Exactly one subcommand has to be given, so below, anything that is not `show` is `new`.
  app.require_subcommand(1);
  // Both subcommands store FILE in the same variable, which works because a single one is parsed.
  std::string file, run;
  std::uint64_t records = journal_layout::kDefaultRecords;
  CLI::App* make = app.add_subcommand("new", "Write a new, empty journal for a new run (replacing FILE)");
  make->add_option("FILE", file, "The journal to write")->required();
  make->add_option("--records", records, "Slots in the ring (two a cycle)")->capture_default_str();
  make->add_option("--run", run, "The run's identity, an upper-case GUID (default: a random one)");
  CLI::App* show = app.add_subcommand("show", "Show the run's records, torn records and unexpected ends");
  show->add_option("FILE", file, "The journal to read")->required();
  // A status here ends the program before any file is touched.
  if (auto status = cli.Parse(argc, argv)) return *status;
  if (show->parsed()) return Show(cli, file);
  // A generated identity goes through the same IsRunId check as a given one, before the journal is
  // written.
  if (run.empty()) run = journal::NewRunId();
  std::string error;
  if (!journal::IsRunId(run)) return cli.UsageError("--run takes an upper-case GUID, not '" + run + "'");
  if (!journal::WriteNewJournal(file, run, records, error)) return cli.Error(error);
  // The identity is printed alone on its line, so a caller can pick up one that was generated.
  std::cout << run << "\n";
  return 0;
}

#include "run/run.h"

#include <string_view>

#include "extract/download.h"
#include "platform/command.h"
#include "run/args.h"
#include "run/message_cycle.h"

namespace kestrune {

namespace {

constexpr std::string_view OPENING = "\n\n\n\n\n\n\n\n";
constexpr std::string_view USAGE =
    "\n Usage: Kestrune [wincim]\n\n"
    " Kestrune will search automatically for new messages\n"
    " be sure to copy into \\CSERVE\\FCABINET\\BASKET.IN directory";
constexpr std::string_view OPTIONS =
    "\n\n options: d enables DOSCIM coding, otherwise WINCIM coding will be used\n\n\n\n\n";
constexpr std::string_view TITLE =
    "\nKestrune V1.6  INTERNET Header remover, MIME decoder for WINCIM/DOSCIM,";
constexpr std::string_view FINISH = "\n\n    Kestrune finished\n";
constexpr std::string_view VERSION_LINE = "kestrune 1.6\n";

// The download folder is checked once, before any file is touched, so that
// a mistyped path stops the run instead of failing for every file. The
// fetch marks the files it took there, so it must take the mark as well.
Status check_download_folder(Env& env, const std::string& dir) {
  if (env.kind(dir + "/.") != FileKind::DIRECTORY)
    return Status::error(env.kind(dir) == FileKind::MISSING ? "no such folder" : "not a folder");
  return env.check_archive_support(dir);
}

}  // namespace

int run(Env& env, std::span<const std::string> args) {
  // Examined before the opening texts, so that a refused command line and
  // the version line show nothing else.
  const Args parsed = parse_args(args);
  const int failures_before = env.failures();  // this run's alone decide
  if (!parsed.refused.empty()) {
    env.print_error("kestrune: unknown option " + parsed.refused +
                    " (kestrune --help shows the usage); nothing was touched\n");
    return EXIT_REFUSED;
  }
  if (parsed.version && !parsed.help) {
    env.print(VERSION_LINE);
    return EXIT_DONE;
  }
  env.print(OPENING);
  if (parsed.help) {
    env.print(USAGE);
    env.print(OPTIONS);
  }
  env.print(TITLE);
  if (parsed.help) return EXIT_HELP;
  for (const std::string& warning : parsed.warnings) env.print_warning(warning);

  // The archive attribute is the only record of which messages are done.
  // Where it cannot be kept, every run would convert every message again,
  // and quoted-printable text decoded twice is ruined: refuse up front.
  if (Status s = env.check_archive_support("."); !s.ok()) {
    env.print_error("kestrune: cannot keep the done-mark of messages here (" + s.message() +
                    "); nothing was converted\n");
    return EXIT_NO_MARKS;
  }

  const Settings& settings = parsed.settings;
  const bool with_downloads = !settings.download_dir.empty();
  if (with_downloads) {
    if (Status s = check_download_folder(env, settings.download_dir); !s.ok()) {
      env.print_error("kestrune: cannot use the download folder " + settings.download_dir + " (" + s.message() +
                      "); nothing was converted\n");
      return EXIT_REFUSED;
    }
  }
  convert_messages(env, settings);
  if (with_downloads) fetch_downloads(env, settings);
  // Deleted before the move step, which would otherwise carry this new file
  // off to the download folder.
  if (Status s = env.remove(std::string(TMP_FILE)); !s.ok())
    env.print_error("kestrune: " + std::string(TMP_FILE) + " not deleted: " + s.message() + "\n");
  if (with_downloads) move_new_files(env, settings);
  env.save_marks();  // index entries not yet written, if any search left some
  env.print(FINISH);
  return env.failures() > failures_before ? EXIT_UNDONE : EXIT_DONE;
}

}  // namespace kestrune

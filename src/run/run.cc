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

}  // namespace

int run(Env& env, std::span<const std::string> args) {
  env.print(OPENING);
  const Args parsed = parse_args(args);
  if (parsed.help) {
    env.print(USAGE);
    env.print(OPTIONS);
  }
  env.print(TITLE);
  if (parsed.help) return EXIT_HELP;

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
  convert_messages(env, settings);
  if (with_downloads) fetch_downloads(env, settings);
  // Deleted before the move step, which would otherwise carry this new file
  // off to the download folder.
  if (Status s = env.remove(std::string(TMP_FILE)); !s.ok())
    env.print_error("kestrune: cannot delete " + std::string(TMP_FILE) + ": " + s.message() + "\n");
  if (with_downloads) move_new_files(env, settings);
  env.save_marks();  // index entries not yet written, if any search left some
  env.print(FINISH);
  return EXIT_DONE;
}

}  // namespace kestrune

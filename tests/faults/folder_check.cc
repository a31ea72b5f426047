/*
 * Judges a basket's folder after a run. state_of() reads one message's bytes and mark and names
 * its state; check() turns the states into tally counts and test failures, then looks for strange
 * names and for attachments stored twice; check_settled() also demands that nothing is left to
 * convert. The object must be made after the folder is laid out and before the first run, because
 * its constructor records the stats that messages done before are later held to. Message states,
 * stray names and double copies are remembered once reported, so one that stays through several
 * checks counts once.
 */
#include "faults/folder_check.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "e2e/harness.h"
#include "marks/done_mark.h"
#include "platform/content_hash.h"

namespace kestrune::faults {

namespace {

namespace fs = std::filesystem;

// Ends in a hyphen, so ".kestrune.index" and ".kestrune.originals" do not match it.
constexpr std::string_view HIDDEN_TEMP_PREFIX = ".kestrune-";

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with_plx(std::string_view name) {
  return name.size() >= 4 && lower(name.substr(name.size() - 4)) == ".plx";
}

// name, or name with ".N" appended (a decoder that found the name taken).
bool is_name_or_numbered(std::string_view candidate, std::string_view name) {
  if (candidate == name) return true;
  // The length test comes first: it leaves room for a dot and at least one digit and keeps the
  // index below in range.
  if (candidate.size() < name.size() + 2 || candidate.substr(0, name.size()) != name ||
      candidate[name.size()] != '.')
    return false;
  const std::string_view digits = candidate.substr(name.size() + 1);
  return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// munpack keeps the text before an attachment named "doc.bin" in
// "doc.desc".
std::string description_name(std::string_view file_name) {
  // Only the last extension is replaced: "a.tar.gz" gives "a.tar.desc". A name without a dot is
  // kept whole and gets ".desc" behind it.
  return std::string(file_name.substr(0, file_name.rfind('.'))) + ".desc";
}

// What a file's stat says of it: a write, a new mark or a file made anew
// in its place (even one that takes the freed inode number) changes it.
std::string stat_text(const std::string& path) {
  struct stat st;
  // lstat looks at a link itself, so a file replaced by a link to an identical one still shows as
  // changed.
  if (lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

}  // namespace

std::string_view state_name(MessageState s) {
  switch (s) {
    case MessageState::ORIGINAL_NEW: return "original bytes, new";
    case MessageState::CONVERTED_DONE: return "converted once, done";
    case MessageState::DONE_UNTOUCHED: return "done before, untouched";
    case MessageState::MISSING: return "missing (lost)";
    case MessageState::HALF_WRITTEN: return "half-written (neither original nor converted)";
    case MessageState::CONVERTED_TWICE: return "converted twice";
    case MessageState::MARKED_UNCONVERTED: return "original bytes marked done";
    case MessageState::CONVERTED_LEFT_NEW: return "converted but still new (would be converted again)";
    case MessageState::ORIGINAL_NOT_KEPT: return "converted once, done, but its original is not kept";
    case MessageState::DONE_CHANGED: return "done before, but touched";
  }
  return "?";
}

std::string Tally::summary(std::string_view test, unsigned seed) const {
  char line[512];
  // The test name is a string_view that need not end in a null byte, hence the explicit length. A
  // line too long for the buffer is cut, not overrun.
  std::snprintf(line, sizeof line,
                "%.*s: seed %u, faults injected %zu, runs %zu, messages checked %zu, losses: %zu, "
                "half-written: %zu, double conversions: %zu, marked unconverted: %zu, stray files: %zu%s%s\n",
                static_cast<int>(test.size()), test.data(), seed, faults, runs, checked, losses, half_written,
                double_conversions, marked_unconverted, stray_files, more.empty() ? "" : ", ", more.c_str());
  return line;
}

FolderCheck::FolderCheck(const Basket& basket, std::string dir, Tally& tally)
    : basket_(basket), dir_(std::move(dir)), tally_(tally) {
  for (const BasketMessage& m : basket_.messages)
    if (m.done_before) done_stats_[m.name] = stat_text(dir_ + "/" + m.name);
}

namespace {

ContentHash hash_of(const std::string& bytes) {
  ContentHasher hasher;
  hasher.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return hasher.digest();
}

}  // namespace

// Works out the state afresh from the disk at each call and changes nothing. The order of the
// tests matters, because original, once and twice can hold equal bytes: the first reading that
// fits wins.
MessageState FolderCheck::state_of(const BasketMessage& m) const {
  const std::string path = dir_ + "/" + m.name;
  if (!e2e::exists(path)) return MessageState::MISSING;
  const std::string bytes = e2e::read_file(path);
  const bool set = e2e::archive_set(path);
  if (m.done_before) {
    const auto before = done_stats_.find(m.name);
    // Equal bytes are not enough here: a rewrite with the same content changes the stat and counts
    // as touched.
    const bool same = bytes == m.original && !set && before != done_stats_.end() && stat_text(path) == before->second;
    return same ? MessageState::DONE_UNTOUCHED : MessageState::DONE_CHANGED;
  }
  // Where once == original (a message the conversion leaves as it is) both
  // readings are the same state of the file; the mark tells them apart.
  if (bytes == m.once && !set) {
    // The store holds the original under the hash of its bytes, whole.
    const std::string kept = dir_ + "/.kestrune.originals/" + hash_hex(hash_of(m.original));
    return e2e::exists(kept) && e2e::read_file(kept) == m.original ? MessageState::CONVERTED_DONE
                                                                    : MessageState::ORIGINAL_NOT_KEPT;
  }
  // For a message that conversion leaves as it is, a set mark leads here and a clear one was dealt
  // with above, so it is never taken for marked unconverted.
  if (bytes == m.original && set) return MessageState::ORIGINAL_NEW;
  if (bytes == m.original) return MessageState::MARKED_UNCONVERTED;
  // The mark must be set here, since converted bytes with a clear mark have already returned.
  if (bytes == m.once) return MessageState::CONVERTED_LEFT_NEW;
  if (bytes == m.twice) return MessageState::CONVERTED_TWICE;
  return MessageState::HALF_WRITTEN;
}

// The message must have an attachment, as it is dereferenced unchecked. The payload is compared
// whole, so a file with the right name but cut short does not count.
bool FolderCheck::attachment_decoded(const BasketMessage& m) const {
  for (const std::string& name : e2e::names_in(dir_))
    if (is_name_or_numbered(name, m.attachment->file_name) && fs::is_regular_file(dir_ + "/" + name) &&
        e2e::read_file(dir_ + "/" + name) == m.attachment->payload)
      return true;
  return false;
}

void FolderCheck::report(const std::string& context, const std::string& what) {
  ++reports_;
  ADD_FAILURE() << context << ": " << what;
  // Each report fails the test, but only the first saves the folder. The flag is set before the
  // attempt, so a failed one is not repeated.
  if (saved_) return;
  saved_ = true;
  // A copy of the folder as it was found, with the marks written down
  // (a copy does not keep them), for the reproduction.
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the six X's in this very string, so keep then names the new folder.
  std::string keep = std::string(base && *base ? base : "/tmp") + "/kestrune-fault-repro.XXXXXX";
  if (mkdtemp(keep.data()) == nullptr) return;
  std::error_code ec;
  // With ec a copy that fails does not throw, and the marks are still written, read from the
  // folder itself.
  fs::copy(dir_, keep + "/folder", fs::copy_options::recursive, ec);
  std::ofstream marks(keep + "/marks.txt");
  marks << context << "\n";
  for (const std::string& name : e2e::names_in(dir_))
    marks << name << (e2e::archive_set(dir_ + "/" + name) ? " set\n" : " clear\n");
  std::printf("folder saved for the reproduction in %s\n", keep.c_str());
}

void FolderCheck::check_names(const std::string& context, bool cut_short) {
  // The folder index keeps the done-marks.
  // The folder index keeps the done-marks, the store the originals.
  std::set<std::string> allowed{basket_.bystander_name, "kestrune.mm", "mlog", ".kestrune.index",
                                ".kestrune.originals"};
  for (const BasketMessage& m : basket_.messages) allowed.insert(m.name);
  // Excused only right after a run cut short. The list is built anew each time, so a kestrune.tmp
  // that outlives the next complete run is reported.
  if (cut_short) allowed.insert("kestrune.tmp");
  for (const std::string& name : e2e::names_in(dir_)) {
    if (allowed.count(name) != 0) continue;
    bool decoded = false;
    for (const BasketMessage& m : basket_.messages)
      if (m.attachment && (is_name_or_numbered(name, m.attachment->file_name) ||
                           is_name_or_numbered(name, description_name(m.attachment->file_name))))
        decoded = true;
    if (decoded) continue;
    // A temporary of a run cut short: hidden, so no search offers it, and
    // never a message name.
    if (hidden_allowed_ && name.rfind(HIDDEN_TEMP_PREFIX, 0) == 0 && !ends_with_plx(name)) continue;
    // Remembered by name for the life of the object, so a stray that goes away and comes back is
    // not counted again.
    if (!strays_.insert(name).second) continue;  // reported when it first showed
    ++tally_.stray_files;
    report(context, "a file that has no business here: \"" + name + "\"");
  }
}

bool FolderCheck::check(const std::string& context, bool cut_short) {
  const std::size_t reports_before = reports_;
  // Never reset: a hidden temporary may outlast the run that left it, so later checks must go on
  // accepting it.
  if (cut_short) hidden_allowed_ = true;
  for (const BasketMessage& m : basket_.messages) {
    const MessageState s = state_of(m);
    ++tally_.checked;
    // The key is the message together with its state: one that is first half-written and later
    // missing is reported for both.
    if (seen_.count({m.name, s}) != 0) continue;  // reported when it first showed
    switch (s) {
      case MessageState::ORIGINAL_NEW:
      case MessageState::DONE_UNTOUCHED:
        // This continues the loop over the messages and so skips the report below the switch,
        // which the cases ending in break go on to.
        continue;
      case MessageState::CONVERTED_DONE:
        // The message's own state is good, but its attachment must also be in a file, or the user
        // has lost it.
        if (!m.attachment || attachment_decoded(m)) continue;
        ++tally_.losses;
        seen_.insert({m.name, s});
        report(context, m.name + " (" + m.kind + ") is done, but no file holds its attachment " +
                            m.attachment->file_name + " whole");
        continue;
      case MessageState::MISSING:
      case MessageState::DONE_CHANGED:
      case MessageState::ORIGINAL_NOT_KEPT:
        ++tally_.losses;
        break;
      case MessageState::HALF_WRITTEN:
        ++tally_.half_written;
        break;
      case MessageState::CONVERTED_TWICE:
      // Converted bytes that still count as new are tallied here too, because the next run would
      // convert them a second time.
      case MessageState::CONVERTED_LEFT_NEW:
        ++tally_.double_conversions;
        break;
      case MessageState::MARKED_UNCONVERTED:
        ++tally_.marked_unconverted;
        break;
    }
    seen_.insert({m.name, s});
    report(context, m.name + " (" + m.kind + "): " + std::string(state_name(s)));
  }
  const std::string bystander = dir_ + "/" + basket_.bystander_name;
  // The bystander must keep its bytes and its set mark. Nothing remembers this fault, so it is
  // reported and counted as a loss at every check that finds it.
  if (!e2e::exists(bystander) || e2e::read_file(bystander) != basket_.bystander || !e2e::archive_set(bystander)) {
    ++tally_.losses;
    report(context, basket_.bystander_name + " was touched");
  }
  check_names(context, cut_short);
  check_stored_once(context);
  // True means nothing new was reported, not that the folder has no fault: one remembered from an
  // earlier check does not make this false.
  return reports_ == reports_before;
}

void FolderCheck::check_stored_once(const std::string& context) {
  for (const BasketMessage& m : basket_.messages) {
    if (!m.attachment) continue;
    std::vector<std::string> copies;
    for (const std::string& name : e2e::names_in(dir_))
      if (is_name_or_numbered(name, m.attachment->file_name) && fs::is_regular_file(dir_ + "/" + name) &&
          e2e::read_file(dir_ + "/" + name) == m.attachment->payload)
        copies.push_back(name);
    // The message is remembered only once two whole copies exist, as the insert is not reached
    // before that.
    if (copies.size() < 2 || !twice_.insert(m.name).second) continue;  // reported when it first showed
    report(context, m.name + " (" + m.kind + "): its attachment is stored twice, as " + copies[0] + " and " +
                        copies[1]);
  }
}

bool FolderCheck::check_settled(const std::string& context) {
  const std::size_t reports_before = reports_;
  // No run was cut short here, so kestrune.tmp is no longer excused.
  check(context, false);
  for (const BasketMessage& m : basket_.messages) {
    if (m.done_before) continue;
    const MessageState s = state_of(m);
    // This is not held back by what was reported before, so a message in a bad state fails here
    // again, with ", settled" in the context.
    if (s != MessageState::CONVERTED_DONE)
      report(context + ", settled", m.name + " (" + m.kind + ") is not done: " + std::string(state_name(s)));
  }
  return reports_ == reports_before;
}

std::map<MessageState, std::size_t> FolderCheck::census() const {
  std::map<MessageState, std::size_t> counts;
  // A state that no message is in gets no entry, so a caller must not expect a zero for it.
  for (const BasketMessage& m : basket_.messages) ++counts[state_of(m)];
  return counts;
}

}  // namespace kestrune::faults

// DoneMarks: the archive attribute of one run, kept in the done-mark's
// records (marks/done_mark.h) on top of the port's file operations.
#ifndef KESTRUNE_MARKS_DONE_MARKS_H_
#define KESTRUNE_MARKS_DONE_MARKS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "marks/done_mark.h"
#include "platform/content_hash.h"
#include "platform/env.h"
#include "report/report.h"

namespace kestrune {

// The archive attribute of one run, on the port: what it reads of the
// files' records, and the index entries it has yet to write. A file reads
// as clear (done) when it is a regular file whose bytes are those it had
// when it was cleared, and as set for anything else: never marked, changed
// since, not a regular file (a link is not followed), or when neither
// record can be read. Clearing it records the bytes in the file's extended
// attribute and in its folder's index file (".kestrune.index"); either one
// is enough to read it as clear. Where an index cannot be read or written
// the run is told (Report::note), once per folder for a write.
class DoneMarks {
 public:
  DoneMarks(Env& env, Report& report) : env_(env), report_(report) {}
  DoneMarks(const DoneMarks&) = delete;
  DoneMarks& operator=(const DoneMarks&) = delete;

  // Whether the file's archive attribute reads as set (see mark_state).
  bool archive_set(const std::string& path);
  // Clears the archive attribute of the file at path (mark_file DONE).
  Status clear_archive(const std::string& path);
  // Whether the file carries a waiting record (mark_file with WAITING) that
  // still matches its bytes; then *attach_name, when given, receives the
  // name the record holds. Such a file's archive attribute reads as set.
  bool waiting(const std::string& path, std::string* attach_name);
  // Whether files in dir can carry the archive attribute at all: the
  // folder's own attributes (chattr +i, +a) let its entries be renamed and
  // removed, and a hidden temporary of the index can be made there, renamed
  // and removed. Tried on a probe file (a ".kestrune-index-" name) that is
  // gone afterwards, touching no other file.
  Status check_archive_support(const std::string& dir);
  // The records of files that were found unchanged under a new time or a
  // new inode (a touch, a copy), and the index entries of files marked
  // before a rename, are kept in memory; this writes them to the folder
  // indexes. A directory search does so when it ends, and so does a run.
  // A failure is told once per folder (a note): the files' attributes
  // still hold the marks.
  void save_marks();
  // What the records say of the file at path: archive_set() is
  // mark_state() != DONE, waiting() is mark_state() == WAITING, read at once.
  // *attach_name, when given, receives a waiting record's attachment name,
  // or a failed record's reason (empty for the other states).
  MarkState mark_state(const std::string& path, std::string* attach_name = nullptr);
  // mark_state for the file at path whose stamp st and change time
  // change_ns (Env::stamp_and_change) the caller has just taken: they are
  // not taken again.
  MarkState mark_state(const std::string& path, const FileStamp& st, std::int64_t change_ns,
                       std::string* attach_name);
  // Everything the records say of the file at path, read as mark_state reads.
  MarkView inspect(const std::string& path);
  // A directory search of dir begins: the folder and its index file are
  // looked at now, the index read anew when its file changed since it was
  // last read or written, and the lookups of files in dir take it as it
  // stands, with the marks this process makes meanwhile, until the
  // matching end_search (searches may nest), rather than looking at both
  // again at every file. Another process that could change the index in
  // between is a run of its own in the folder, which waits for this run's
  // folder lock. A command that only looks (the status, the dry run) holds
  // no lock: what a run records during such a search is read from the
  // files' attributes, as a file converted meanwhile has a new inode that
  // no entry read before names, and carries its attribute from before its
  // rename. The next search reads the index anew.
  void begin_search(const std::string& dir);
  void end_search(const std::string& dir);
  // From now on nothing is written: the lookups bring no record up to date
  // (the commands that only look: the status, the dry run). Marking a
  // file, write_index and save_marks fail or do nothing.
  void set_read_only() { read_only_ = true; }
  bool read_only() const { return read_only_; }
  // Records the bytes of the file at file_path, which stands at final_path
  // or is about to be renamed there, as done or waiting: in its attribute,
  // and in final_path's folder index. The index is written before this
  // returns, unless file_path is about to be renamed and either its
  // attribute took the mark (then save_marks() writes the index: a search
  // does when it ends) or when is BEFORE_RENAME (then write_index() must
  // write it before the rename). Fails when neither record could be
  // written. attach_name: the attachment a waiting record names, or the
  // reason a failed one holds (one line). known,
  // when given, is the hash of the file's bytes (WritableFile::written_hash
  // of a file just written): the file is then not read.
  //
  // For a file about to be renamed, mark it after its last append and
  // before its sync (or the flush of its file system): the attribute is
  // then on stable storage with the bytes it names. Once renamed, the file
  // reads as done (or waiting) while its bytes stay as they are now; any
  // change of its bytes sets the attribute again.
  Status mark_file(const std::string& file_path, const std::string& final_path, MarkKind kind,
                   std::string_view attach_name = {}, const ContentHash* known = nullptr,
                   IndexWrite when = IndexWrite::NOW, const ContentHash* original = nullptr);
  // mark_file for a file just written through file (a new one, whose
  // written_hash names its bytes, so that they are not read again), which
  // stands at file_path: its stamp is taken, and its attribute written,
  // through file. original, when given: the hash of the bytes it
  // replaces, kept in the store of originals; the record names it.
  Status mark_written(WritableFile& file, const std::string& file_path, const std::string& final_path,
                      MarkKind kind, std::string_view attach_name, IndexWrite when,
                      const ContentHash* original = nullptr);
  // Writes dir's index, and flushes it, when it holds entries that the
  // index alone is to keep (marks made with BEFORE_RENAME whose attribute
  // could not be written); nothing happens otherwise. The files of those
  // entries may be renamed into place only once this succeeded: else
  // nothing would record their bytes.
  Status write_index(const std::string& dir);
  // Takes back the record that mark_file made for a file that was to be
  // renamed to final_path and was not: final_path's index entry is dropped
  // (the attribute went with the file).
  void forget_mark(const std::string& final_path);

 private:
  // The file's bytes as the mark names them.
  struct MarkedBytes {
    FileStamp stamp;
    ContentHash hash;
  };
  // mark_file once the file's stamp and hash are known; its attribute is
  // written through open_file when given, else at file_path.
  Status record_mark(WritableFile* open_file, const std::string& file_path, const std::string& final_path,
                     const MarkedBytes& bytes, MarkKind kind, std::string_view attach_name, IndexWrite when,
                     const ContentHash* original);

  Env& env_;
  Report& report_;
  MarkBook book_;
  bool read_only_ = false;
};

}  // namespace kestrune

#endif  // KESTRUNE_MARKS_DONE_MARKS_H_

// Files as buffered streams with DOS modes, sharing rules and text mode.
//
// Mode text: first letter 'r' (read), 'w' (create or truncate) or 'a'
// (create or append); '+' as second or third character adds update (read
// and write); 'b' as second or third character makes the stream binary,
// otherwise it is a text stream: reading turns CR LF into LF and ends at
// Ctrl-Z (0x1A), a lone CR stays CR; writing turns LF into CR LF.
//
// Sharing: a mode that writes or updates takes an exclusive flock without
// waiting and fails when another open file holds one (a DOS sharing
// violation); plain reading takes none. With -hs no locks are taken.
// Writing never goes through a symbolic link: 'w' replaces an existing link
// by a new file, 'a' and "r+" refuse one. As on DOS, a read-only file cannot
// be opened for writing (even by root), and an open that may write sets the
// archive bit ('w' also drops hidden and system, as a DOS create does). New
// files get mode 0666 less the umask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dos/file_identity.h"

namespace ekv::dos {

struct Settings;
class FaultInjector;

enum class SeekOrigin { set, current, end };

class File {
 public:
  ~File();  // closes (errors are lost; call close() to see them)
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads up to `count` bytes; fewer only at the end of the data or on an
  // error (see eof() and error()).
  size_t read(void* buffer, size_t count);
  // Writes `count` bytes; fewer only on an error (error() is then set).
  size_t write(const void* data, size_t count);
  // One byte (0..255), or -1 at the end of the data or on an error.
  int getc();
  // Writes one byte; false on an error.
  bool putc(int byte);
  // fgets: reads up to and including a line feed, keeping at most size - 1
  // bytes, and ends the text with a 0; false when nothing could be read.
  bool gets(char* buffer, size_t size);
  // Writes a text (no line end is added); false on an error.
  bool puts(std::string_view text);
  // printf-style write; false on an error.
  bool printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Positions at a byte offset of the host file (text streams too: the
  // offset is raw, not translated). False on failure (a terminal or pipe).
  bool seek(int64_t offset, SeekOrigin origin = SeekOrigin::set);
  // The current byte offset of the host file; -1 on failure.
  int64_t tell();
  // Writes out the buffer; false on an error.
  bool flush();
  // Flushes and closes; false when either failed or an earlier error is
  // recorded (data may be lost). Safe to call twice.
  bool close();
  // fsync after a flush; false on an error.
  bool sync();
  // Has the system begin writing out each further megabyte written to the
  // file as it is completed, so that the sync at the end has only the rest
  // to write (the data and any error stay the sync's to report).
  void write_behind() { behind_from_ = fd_offset_ >= 0 ? fd_offset_ : 0; write_behind_ = true; }

  bool error() const { return error_; }
  bool eof() const { return eof_; }
  void clear_error() { error_ = false; eof_ = false; }
  // The errno value of the last failure (ENOSPC for a full disk), 0 if none.
  int last_errno() const { return last_errno_; }

  // Flushes, then switches line-end translation on (text) or off.
  void set_text_mode(bool text);
  bool text_mode() const { return text_; }
  // Buffer size for later reads and writes (the buffer is flushed first).
  void set_buffer_size(size_t size);

  // Sets the file length (after a flush); false on failure.
  bool truncate(int64_t length);
  // Host size of the open file (after a flush); -1 on failure.
  int64_t size();
  // Sets the packed DOS date and time through the open descriptor.
  bool set_time(uint32_t mtime);
  // Sets the DOS attributes (AND 0x27) through the open descriptor; same
  // rules as set_attributes (dos_attributes.h).
  bool set_attributes(uint8_t attributes);
  // A character device (console, NUL, printer).
  bool is_char_device() const;
  // The file the stream is open on (taken once: it cannot change).
  FileIdentity identity();
  // The open file's identity, size and times now (invalid on failure).
  FileState state();
  // The same as the open found them (invalid when not opened by name).
  const FileState& state_when_opened() const { return opened_state_; }
  // A terminal.
  bool is_console() const;

  // Host path the stream was opened with ("" for standard streams).
  const std::string& host_path() const { return path_; }

 private:
  friend struct FileAccess;  // the opening functions, in dos_file.cpp
  File() = default;
  bool fill_buffer();
  bool flush_writes();
  bool drop_read_buffer();
  int raw_getc();
  bool raw_write(const uint8_t* data, size_t count);
  bool fail(int err);
  void advance_offset(long bytes);

  int fd_ = -1;
  bool owns_fd_ = true;
  FileIdentity identity_;
  FileState opened_state_;
  // The descriptor's offset as our own reads, writes and seeks left it; -1
  // when not known (not yet asked, after an appending write, or a
  // descriptor that others share), so that tell() needs no system call.
  int64_t fd_offset_ = -1;
  bool append_ = false;  // opened for appending: every write goes to the end
  bool write_behind_ = false;
  int64_t behind_from_ = 0;  // where the bytes not yet sent on to be written begin
  std::string path_;
  bool text_ = false;
  bool readable_ = false;
  bool writable_ = false;
  bool error_ = false;
  bool eof_ = false;
  bool text_end_ = false;  // a Ctrl-Z was read
  int last_errno_ = 0;
  FaultInjector* faults_ = nullptr;
  size_t buffer_size_ = 4096;
  std::unique_ptr<uint8_t[]> buffer_ = std::make_unique_for_overwrite<uint8_t[]>(4096);
  size_t read_pos_ = 0;    // next byte to hand out of buffer_
  size_t read_end_ = 0;    // bytes of buffer_ filled by the last read
  size_t write_len_ = 0;   // bytes of buffer_ waiting to be written
};

// The DOS open, with the mode text above. Returns the stream, or null on
// failure (missing, a sharing violation, a device that cannot be opened, an
// invalid drive).
std::unique_ptr<File> open_file(const Settings& settings, std::string_view name,
                                std::string_view mode);

// open_file, but with -ha and a writing mode ('w' or 'a' first, or '+') the
// attributes are cleared first, and a failure is fatal "Can't open %s".
std::unique_ptr<File> open_or_fatal(const Settings& settings,
                                    std::string_view name,
                                    std::string_view mode);

// Creates a new file for writing and reading ("wb+" otherwise) and fails when
// the name exists in any form (O_EXCL): for temporary names, so that two runs
// never write the same temporary file. Its lock is taken even with -hs, and
// held until it is closed: it tells other runs that its writer is alive.
std::unique_ptr<File> create_exclusive(const Settings& settings,
                                       std::string_view name);

// -1 when another open holds the file (a failed exclusive lock attempt), or
// the file is missing or unreadable; else 0. Always 0 with -hs.
int file_in_use(const Settings& settings, std::string_view name);

// Binary streams over the process's standard input or output (not owned:
// close() flushes but keeps the descriptor). Flush the C library's stdout
// before writing through this one.
std::unique_ptr<File> standard_input();
std::unique_ptr<File> standard_output();

// Byte-level reads that end the run with "Can't read file or unexpected end
// of file" at the end of the data: one byte, 16 and 32 bits low byte first.
uint8_t read_byte(File& file);
uint16_t read_word(File& file);
uint32_t read_long(File& file);

}  // namespace ekv::dos

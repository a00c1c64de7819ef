// Buffered streams over host descriptors, with DOS modes, sharing locks and
// text-mode translation.
//
// One buffer serves either reading or writing at a time: pending writes are
// written out before a read, and unread buffered bytes are given back (the
// descriptor is moved back) before a write, so update streams can mix both.
#include "dos/dos_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/format_text.h"
#include "dos/dos_attributes.h"
#include "dos/dos_clock.h"
#include "dos/dos_internal.h"
#include "dos/dos_names.h"
#include "dos/dos_settings.h"

namespace ekv::dos {

namespace {
constexpr uint8_t kCtrlZ = 0x1A;
}

struct FileAccess {
  static void set_append(File& file) { file.append_ = true; }
  static void set_opened_state(File& file, const struct stat& st) {
    file.opened_state_ = internal::file_state_of(st);
  }
  static std::unique_ptr<File> make(int fd, std::string path, bool text, bool readable,
                                    bool writable, bool owns_fd, FaultInjector* faults) {
    std::unique_ptr<File> file(new File());
    file->fd_ = fd;
    file->path_ = std::move(path);
    file->text_ = text;
    file->readable_ = readable;
    file->writable_ = writable;
    file->owns_fd_ = owns_fd;
    file->faults_ = faults;
    return file;
  }
};

namespace internal {

std::unique_ptr<File> file_from_descriptor(int fd, std::string path, bool text, bool readable,
                                           bool writable, FaultInjector* faults) {
  return FileAccess::make(fd, std::move(path), text, readable, writable, true, faults);
}

}  // namespace internal

File::~File() { close(); }

bool File::fail(int err) {
  error_ = true;
  last_errno_ = err;
  return false;
}

bool File::fill_buffer() {
  read_pos_ = read_end_ = 0;
  if (fd_ < 0) return fail(EBADF);
  if (const int err = internal::injected(faults_, FaultKind::read)) return fail(err);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.get(), buffer_size_);
    if (n > 0) {
      read_end_ = static_cast<size_t>(n);
      advance_offset(n);
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) return fail(errno);
  }
}

bool File::raw_write(const uint8_t* data, size_t count) {
  if (fd_ < 0) return fail(EBADF);
  if (const int err = internal::injected(faults_, FaultKind::write)) return fail(err);
  while (count > 0) {
    const ssize_t n = ::write(fd_, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) return fail(ENOSPC);
    advance_offset(n);
    data += n;
    count -= static_cast<size_t>(n);
  }
  constexpr int64_t write_behind_step = 1 << 20;
  if (write_behind_ && fd_offset_ >= behind_from_ + write_behind_step) {
    sync_file_range(fd_, behind_from_, fd_offset_ - behind_from_, SYNC_FILE_RANGE_WRITE);
    behind_from_ = fd_offset_;
  }
  return true;
}

bool File::flush_writes() {
  if (write_len_ == 0) return true;
  const size_t len = write_len_;
  // Data that could not be written is dropped: the run reports the error.
  write_len_ = 0;
  return raw_write(buffer_.get(), len);
}

bool File::drop_read_buffer() {
  const size_t unread = read_end_ - read_pos_;
  read_pos_ = read_end_ = 0;
  if (unread == 0 || fd_ < 0) return true;
  const off_t pos = lseek(fd_, -static_cast<off_t>(unread), SEEK_CUR);
  if (pos < 0) {
    fd_offset_ = -1;
    return fail(errno);
  }
  if (owns_fd_) fd_offset_ = static_cast<int64_t>(pos);
  return true;
}

int File::raw_getc() {
  if (read_pos_ == read_end_) {
    if (write_len_ > 0 && !flush_writes()) return -1;
    if (!fill_buffer()) return -1;
  }
  return buffer_[read_pos_++];
}

int File::getc() {
  if (!readable_) {
    fail(EBADF);
    return -1;
  }
  if (!text_) return raw_getc();
  if (text_end_) {
    eof_ = true;
    return -1;
  }
  const int c = raw_getc();
  if (c == kCtrlZ) {
    // Ctrl-Z ends the text; it stays unread, so a later binary read or an
    // append sees it.
    --read_pos_;
    text_end_ = true;
    eof_ = true;
    return -1;
  }
  if (c != '\r') return c;
  const int next = raw_getc();
  if (next == '\n') return '\n';
  if (next >= 0) --read_pos_;  // the byte after a lone CR is read again
  if (next < 0 && error_) return -1;
  eof_ = false;  // the lone CR itself is data
  return '\r';
}

size_t File::read(void* buffer, size_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  if (!readable_) {
    fail(EBADF);
    return 0;
  }
  if (text_) {
    while (done < count) {
      const int c = getc();
      if (c < 0) break;
      out[done++] = static_cast<uint8_t>(c);
    }
    return done;
  }
  if (write_len_ > 0 && !flush_writes()) return 0;
  while (done < count) {
    if (read_pos_ < read_end_) {
      const size_t n = std::min(count - done, read_end_ - read_pos_);
      std::memcpy(out + done, buffer_.get() + read_pos_, n);
      read_pos_ += n;
      done += n;
      continue;
    }
    if (count - done >= buffer_size_) {
      // Large reads go straight into the caller's buffer; the buffer no
      // longer holds the bytes just before the descriptor's offset.
      read_pos_ = read_end_ = 0;
      if (const int err = internal::injected(faults_, FaultKind::read)) {
        fail(err);
        break;
      }
      const ssize_t n = ::read(fd_, out + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(errno);
        break;
      }
      if (n == 0) {
        eof_ = true;
        break;
      }
      advance_offset(n);
      done += static_cast<size_t>(n);
      continue;
    }
    if (!fill_buffer()) break;
  }
  return done;
}

size_t File::write(const void* data, size_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  if (!writable_) {
    fail(EBADF);
    return 0;
  }
  if (read_end_ > 0 && !drop_read_buffer()) return 0;
  bool ok = true;
  size_t done = 0;
  while (done < count && ok) {
    if (!text_ && write_len_ == 0 && count - done >= buffer_size_) {
      ok = raw_write(in + done, count - done);
      if (ok) done = count;
      break;
    }
    if (write_len_ == buffer_size_) {
      ok = flush_writes();
      continue;
    }
    const uint8_t c = in[done];
    if (text_ && c == '\n') {
      // CR LF must fit together.
      if (buffer_size_ - write_len_ < 2) {
        ok = flush_writes();
        continue;
      }
      buffer_[write_len_++] = '\r';
      buffer_[write_len_++] = '\n';
      ++done;
      continue;
    }
    if (text_) {
      buffer_[write_len_++] = c;
      ++done;
      continue;
    }
    const size_t n = std::min(count - done, buffer_size_ - write_len_);
    std::memcpy(buffer_.get() + write_len_, in + done, n);
    write_len_ += n;
    done += n;
  }
  if (ok) return count;
  return count > 0 ? std::min(done, count - 1) : 0;
}

bool File::putc(int byte) {
  const uint8_t c = static_cast<uint8_t>(byte);
  return write(&c, 1) == 1;
}

bool File::gets(char* buffer, size_t size) {
  if (size == 0) return false;
  size_t n = 0;
  while (n + 1 < size) {
    const int c = getc();
    if (c < 0) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return n > 0;
}

bool File::puts(std::string_view text) { return write(text.data(), text.size()) == text.size(); }

bool File::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat_text(format, args);
  va_end(args);
  return puts(text);
}

bool File::seek(int64_t offset, SeekOrigin origin) {
  if (fd_ < 0) return fail(EBADF);
  if (!flush_writes()) return false;
  if (origin == SeekOrigin::current) offset -= static_cast<int64_t>(read_end_ - read_pos_);
  const size_t buffered = read_end_;
  read_pos_ = read_end_ = 0;
  if (const int err = internal::injected(faults_, FaultKind::seek)) return fail(err);
  // A position among the bytes the last read brought in (the next header
  // after a member, as a rule) is reached in the buffer: the descriptor's
  // offset stays where that read left it, just past them.
  const int64_t buffer_start = fd_offset_ - static_cast<int64_t>(buffered);
  if (origin == SeekOrigin::set && fd_offset_ >= 0 && buffered > 0 && offset >= buffer_start &&
      offset <= fd_offset_) {
    read_end_ = buffered;
    read_pos_ = static_cast<size_t>(offset - buffer_start);
    eof_ = false;
    text_end_ = false;
    return true;
  }
  const int whence = origin == SeekOrigin::set ? SEEK_SET : origin == SeekOrigin::current ? SEEK_CUR : SEEK_END;
  const off_t pos = lseek(fd_, static_cast<off_t>(offset), whence);
  if (pos < 0) {
    fd_offset_ = -1;
    return fail(errno);
  }
  if (owns_fd_) fd_offset_ = static_cast<int64_t>(pos);
  eof_ = false;
  text_end_ = false;
  return true;
}

int64_t File::tell() {
  if (fd_ < 0) return -1;
  if (!flush_writes()) return -1;
  if (fd_offset_ < 0) {
    const off_t pos = lseek(fd_, 0, SEEK_CUR);
    if (pos < 0) {
      fail(errno);
      return -1;
    }
    if (owns_fd_) fd_offset_ = static_cast<int64_t>(pos);
    return static_cast<int64_t>(pos) - static_cast<int64_t>(read_end_ - read_pos_);
  }
  return fd_offset_ - static_cast<int64_t>(read_end_ - read_pos_);
}

void File::advance_offset(long bytes) {
  if (fd_offset_ < 0) return;
  // An appending write lands at the end, wherever the offset was.
  fd_offset_ = append_ ? -1 : fd_offset_ + static_cast<int64_t>(bytes);
}

bool File::flush() {
  if (fd_ < 0) return !error_;
  return flush_writes();
}

bool File::close() {
  if (fd_ < 0) return true;
  bool ok = flush_writes();
  if (const int err = internal::injected(faults_, FaultKind::close)) ok = fail(err);
  fd_offset_ = -1;
  if (owns_fd_ && ::close(fd_) != 0 && ok) ok = fail(errno);
  fd_ = -1;
  read_pos_ = read_end_ = 0;
  return ok && !error_;
}

bool File::sync() {
  if (fd_ < 0) return fail(EBADF);
  if (!flush_writes()) return false;
  if (const int err = internal::injected(faults_, FaultKind::fsync)) return fail(err);
  if (fsync(fd_) != 0) return fail(errno);
  return true;
}

void File::set_text_mode(bool text) {
  flush_writes();
  text_ = text;
  text_end_ = false;
}

void File::set_buffer_size(size_t size) {
  flush_writes();
  drop_read_buffer();
  buffer_size_ = std::max<size_t>(size, 16);
  // Never read before it is filled: no need to clear it.
  buffer_ = std::make_unique_for_overwrite<uint8_t[]>(buffer_size_);
}

bool File::truncate(int64_t length) {
  if (fd_ < 0) return fail(EBADF);
  if (!flush_writes() || !drop_read_buffer()) return false;
  if (ftruncate(fd_, static_cast<off_t>(length)) != 0) return fail(errno);
  return true;
}

int64_t File::size() {
  if (fd_ < 0 || !flush_writes()) return -1;
  struct stat st;
  if (fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool File::set_time(uint32_t mtime) {
  if (fd_ < 0) return fail(EBADF);
  // Written data would change the time again: out with it first.
  if (!flush_writes()) return false;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unpack_date_time(mtime));
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (futimens(fd_, times) != 0) return fail(errno);
  return true;
}

bool File::set_attributes(uint8_t attributes) {
  if (fd_ < 0) return fail(EBADF);
  if (!flush_writes()) return false;
  return internal::apply_attributes(fd_, path_, attributes);
}

bool File::is_char_device() const {
  struct stat st;
  return fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode);
}

bool File::is_console() const { return fd_ >= 0 && isatty(fd_); }

FileIdentity File::identity() {
  struct stat st;
  if (!identity_.valid && fd_ >= 0 && fstat(fd_, &st) == 0) {
    identity_.device = static_cast<uint64_t>(st.st_dev);
    identity_.inode = static_cast<uint64_t>(st.st_ino);
    identity_.valid = true;
  }
  return identity_;
}

namespace {

struct Mode {
  bool valid = false;
  char first = 0;
  bool update = false;
  bool binary = false;
  bool readable() const { return first == 'r' || update; }
  bool writable() const { return first != 'r' || update; }
};

Mode parse_mode(std::string_view text) {
  Mode mode;
  if (text.empty() || (text[0] != 'r' && text[0] != 'w' && text[0] != 'a')) return mode;
  mode.valid = true;
  mode.first = text[0];
  for (size_t i = 1; i < text.size() && i < 3; ++i) {
    if (text[i] == '+') mode.update = true;
    if (text[i] == 'b') mode.binary = true;
  }
  return mode;
}

int open_flags(const Mode& mode) {
  int flags = O_CLOEXEC;
  flags |= mode.readable() && mode.writable() ? O_RDWR : mode.writable() ? O_WRONLY : O_RDONLY;
  return flags;
}

// Opens a host file by the DOS rules; -1 with errno set on failure.
int open_host_file(const Settings& settings, const std::string& path, const Mode& mode,
                   bool exclusive, struct stat& opened) {
  struct stat st;
  // Reading needs no look before the open: a directory is refused by the
  // status of what was opened, with the same error.
  const bool read_only = !mode.writable() && !exclusive && mode.first == 'r';
  const bool existed = !read_only && lstat(path.c_str(), &st) == 0;
  if (existed && exclusive) {
    errno = EEXIST;
    return -1;
  }
  if (existed && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  // As on DOS, a read-only file cannot be opened for writing, even by root.
  if (existed && mode.writable() && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
    errno = EACCES;
    return -1;
  }
  if (existed && S_ISLNK(st.st_mode) && mode.writable()) {
    // Never write through a link: 'w' may replace it, the others refuse.
    if (mode.first != 'w') {
      errno = ELOOP;
      return -1;
    }
    if (unlink(path.c_str()) != 0) return -1;
  }
  int flags = open_flags(mode) | O_NONBLOCK;
  if (mode.writable()) flags |= O_NOFOLLOW;
  if (mode.first != 'r') flags |= O_CREAT;
  if (mode.first == 'a') flags |= O_APPEND;
  if (exclusive || (mode.first == 'w' && existed && S_ISLNK(st.st_mode))) flags |= O_EXCL;
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) return -1;
  struct stat& now = opened;
  if (fstat(fd, &now) != 0 || S_ISDIR(now.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  // Blocking again for ordinary use (O_NONBLOCK only kept a FIFO from
  // hanging the open); reads and writes of a regular file never heed it.
  // (The flags that F_SETFL changes are all among those given to the open.)
  if (!S_ISREG(now.st_mode)) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // A temporary file is locked even with -hs: the lock tells that its
  // writer is alive.
  if (S_ISREG(now.st_mode) && mode.writable() && (!settings.no_sharing || exclusive) &&
      flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err == EWOULDBLOCK ? EACCES : err;
    return -1;
  }
  // Truncate only once the lock is held, so a file in use keeps its data;
  // never an empty file (truncating a new file makes its close flush on
  // some file systems).
  if (mode.first == 'w' && S_ISREG(now.st_mode) && now.st_size > 0 && ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (S_ISREG(now.st_mode) && mode.writable()) internal::mark_written(fd, mode.first == 'w');
  return fd;
}

std::unique_ptr<File> open_named(const Settings& settings, std::string_view name,
                                 std::string_view mode_text, bool exclusive) {
  const Mode mode = parse_mode(mode_text);
  if (!mode.valid) return nullptr;
  // A file to read that opens as spelled is the one the name resolves to
  // (a name that exists as spelled resolves to itself): the open itself
  // looks. Anything else takes the lookup ignoring case, as every open.
  if (mode.first == 'r' && !mode.writable() && !exclusive) {
    const HostName spelled = internal::spelled_host_name(name);
    if (spelled.kind == NameKind::file) {
      struct stat opened;
      const int fd = open_host_file(settings, spelled.path, mode, false, opened);
      if (fd >= 0) {
        std::unique_ptr<File> file = FileAccess::make(fd, spelled.path, !mode.binary,
                                                      mode.readable(), mode.writable(), true,
                                                      settings.faults);
        FileAccess::set_opened_state(*file, opened);
        return file;
      }
    }
  }
  const HostName host = resolve_name(name);
  int fd = -1;
  struct stat opened;
  bool opened_as_file = false;
  switch (host.kind) {
    case NameKind::invalid_drive:
    case NameKind::other_device:
      return nullptr;
    case NameKind::null_device:
    case NameKind::console_device:
      if (exclusive) return nullptr;
      fd = open(host.path.c_str(), open_flags(mode));
      break;
    case NameKind::file:
      fd = open_host_file(settings, host.path, mode, exclusive, opened);
      opened_as_file = true;
      break;
  }
  if (fd < 0) return nullptr;
  std::unique_ptr<File> file = FileAccess::make(fd, host.path, !mode.binary, mode.readable(),
                                                mode.writable(), true,
                          settings.faults);
  if (opened_as_file) FileAccess::set_opened_state(*file, opened);
  if (mode.first == 'a') FileAccess::set_append(*file);
  return file;
}

bool is_writing_mode(std::string_view mode) {
  return !mode.empty() && (mode[0] == 'w' || mode[0] == 'a' || mode.find('+') != std::string_view::npos);
}

}  // namespace

std::unique_ptr<File> open_file(const Settings& settings, std::string_view name,
                                std::string_view mode) {
  return open_named(settings, name, mode, false);
}

std::unique_ptr<File> open_or_fatal(const Settings& settings, std::string_view name,
                                    std::string_view mode) {
  if (settings.clear_attributes && is_writing_mode(mode) && file_exists(name))
    set_attributes(name, 0);
  std::unique_ptr<File> file = open_named(settings, name, mode, false);
  if (!file) {
    const std::string text(name);
    fatal_error(fatal::cannot_open, text.c_str());
  }
  return file;
}

std::unique_ptr<File> create_exclusive(const Settings& settings, std::string_view name) {
  return open_named(settings, name, "wb+", true);
}

int file_in_use(const Settings& settings, std::string_view name) {
  if (settings.no_sharing) return 0;
  const HostName host = resolve_name(name);
  if (host.kind == NameKind::null_device || host.kind == NameKind::console_device) return 0;
  if (host.kind != NameKind::file) return -1;
  const int fd = open(host.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);  // closing drops the test lock
  return locked ? -1 : 0;
}

std::unique_ptr<File> standard_input() {
  return FileAccess::make(STDIN_FILENO, "", false, true, false, false, nullptr);
}

std::unique_ptr<File> standard_output() {
  return FileAccess::make(STDOUT_FILENO, "", false, false, true, false, nullptr);
}

uint8_t read_byte(File& file) {
  const int c = file.getc();
  if (c < 0) fatal_error(fatal::read_failed);
  return static_cast<uint8_t>(c);
}

uint16_t read_word(File& file) {
  const uint16_t low = read_byte(file);
  return static_cast<uint16_t>(low | (read_byte(file) << 8));
}

uint32_t read_long(File& file) {
  const uint32_t low = read_word(file);
  return low | (static_cast<uint32_t>(read_word(file)) << 16);
}

}  // namespace ekv::dos

// The self-extractor's reading of its archive and what it does with each
// member. Everything here goes through the module's own system calls and
// fixed buffers: no C library, no exceptions, no containers.
//
// Output names follow the program's full-path extraction: the stored path
// with drive prefixes, leading separators and leading ".\" removed, in upper
// case, refused when a component is "..". Each directory is entered through
// a descriptor with O_NOFOLLOW, so no member is written through a symbolic
// link; an existing component is found without regard to ASCII case (an
// entry of exactly that spelling wins, else the first in byte order).
#include "sfx/extractor.h"

#include <atomic>

#include "format/crc32.h"
#include "format/garble.h"
#include "sfx/memory.h"
#include "sfx/syscalls.h"
#include "unpack/decode.h"

namespace ekv::sfx {

namespace {

#if EKV_SFX_LITE
constexpr bool lite = true;
#else
constexpr bool lite = false;
#endif

constexpr uint16_t header_id = 0xEA60;
constexpr uint32_t max_header_size = 2600;
constexpr int64_t header_window = 25000;
constexpr size_t max_name = 511;
constexpr uint8_t flag_garbled = 0x01, flag_slash_path = 0x10;
constexpr uint8_t type_binary = 0, type_text = 1, type_directory = 3, type_volume_label = 4;
constexpr int highest_version = 5;
constexpr const char* ok_text = "OK        \n";

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) { return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16); }

size_t text_length(const char* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_separator(char c) { return c == '\\' || c == '/'; }

// ---- Messages ----

class Printer {
 public:
  explicit Printer(int fd) : fd_(fd) {}
  ~Printer() { flush(); }

  Printer& text(const char* s) {
    while (*s) byte(*s++);
    return *this;
  }
  // A name from the archive: control characters shown as '?', so that a name
  // can never send terminal sequences; padded to `width`.
  Printer& name(const char* s, size_t width = 0) {
    size_t n = 0;
    for (; s[n]; ++n) {
      const auto u = static_cast<unsigned char>(s[n]);
      byte(u < 32 || u == 127 ? '?' : s[n]);
    }
    for (; n < width; ++n) byte(' ');
    return *this;
  }
  // The display column of the program's lines: 13, or 26 for a name with a path.
  Printer& shown(const char* s) {
    size_t width = 13;
    for (size_t i = 1; s[0] && s[i]; ++i) {
      if (s[i] == '\\') width = 26;
    }
    return name(s, width);
  }
  Printer& number(uint64_t value, int width = 0, char fill = ' ') {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) byte(fill);
    while (n > 0) byte(digits[--n]);
    return *this;
  }
  Printer& byte(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
    return *this;
  }
  void flush() {
    size_t done = 0;
    while (fd_ >= 0 && done < used_) {
      const long n = sys::write(fd_, buffer_ + done, used_ - done);
      if (n == -sys::e_intr) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    used_ = 0;
  }

 private:
  int fd_;
  size_t used_ = 0;
  char buffer_[512];
};

// "YYYY-MM-DD hh:mm:ss": the fields of a packed DOS date and time, from the
// top bits down (seconds are kept in units of two).
void print_date(Printer& out, uint32_t packed) {
  static constexpr uint8_t shifts[] = {25, 21, 16, 11, 5, 0};
  unsigned top = 32;
  for (int i = 0; i < 6; ++i) {
    uint32_t value = packed >> shifts[i] & ((1u << (top - shifts[i])) - 1);
    top = shifts[i];
    if (i == 0) value += 1980;
    if (i == 5) value *= 2;
    if (i > 0) out.byte("?-- ::"[i]);
    out.number(value, i == 0 ? 4 : 2, '0');
  }
}

// ---- Local time ----

// Seconds east of UTC for a moment, from the zone file (the TZ variable
// naming one, else /etc/localtime); a zone given only as "NAME[+-]h[:mm]"
// is that fixed offset, anything else UTC. Moments past the file's last
// transition keep the last offset.
class LocalTime {
 public:
  void load(const char* tz);
  int64_t to_utc(int64_t local) const {
    const int64_t guess = local - offset_at(local);
    return local - offset_at(guess);
  }

 private:
  int64_t offset_at(int64_t utc) const;

  const uint8_t* data_ = nullptr;  // the v1 body of a zone file
  uint32_t transitions_ = 0, types_ = 0;
  int64_t fixed_offset_ = 0;
};

void LocalTime::load(const char* tz) {
  char path[320];
  const char* name = "/etc/localtime";
  if (tz != nullptr) {
    if (*tz == ':') ++tz;
    if (*tz == 0) tz = "UTC";
    const char* prefix = *tz == '/' ? "" : "/usr/share/zoneinfo/";
    size_t n = 0;
    for (const char* p = prefix; *p; ++p) path[n++] = *p;
    for (const char* p = tz; *p && n + 1 < sizeof path; ++p) path[n++] = *p;
    path[n] = 0;
    name = path;
  }
  const long fd = sys::openat(sys::at_fdcwd, name, sys::o_rdonly | sys::o_cloexec);
  if (fd >= 0) {
    constexpr size_t room = 1 << 16;
    auto* file = static_cast<uint8_t*>(allocate_lasting(room));
    size_t got = 0;
    for (long n; got < room && (n = sys::read(static_cast<int>(fd), file + got, room - got)) > 0;) {
      got += static_cast<size_t>(n);
    }
    sys::close(static_cast<int>(fd));
    if (got >= 44 && file[0] == 'T' && file[1] == 'Z' && file[2] == 'i' && file[3] == 'f') {
      auto count = [&](int i) {
        return static_cast<uint32_t>(file[20 + 4 * i] << 24 | file[21 + 4 * i] << 16 |
                                     file[22 + 4 * i] << 8 | file[23 + 4 * i]);
      };
      const uint64_t times = count(3), types = count(4);
      if (types > 0 && types < 256 && times < 4096 && 44 + times * 5 + types * 6 <= got) {
        data_ = file + 44;
        transitions_ = static_cast<uint32_t>(times);
        types_ = static_cast<uint32_t>(types);
      }
    }
    return;
  }
  if (tz == nullptr) return;
  // "EST5": hours west of UTC after the name.
  const char* p = tz;
  if (*p == '<') {
    while (*p && *p != '>') ++p;
    if (*p) ++p;
  } else {
    while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) ++p;
  }
  const int sign = *p == '-' ? 1 : -1;
  if (*p == '+' || *p == '-') ++p;
  int64_t seconds = 0, unit = 3600;
  while (*p >= '0' && *p <= '9' && unit >= 60) {
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
    seconds += value * unit;
    unit /= 60;
    if (*p != ':') break;
    ++p;
  }
  fixed_offset_ = sign * seconds;
}

int64_t LocalTime::offset_at(int64_t utc) const {
  if (data_ == nullptr) return fixed_offset_;
  auto be32 = [](const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
  };
  uint32_t type = 0;
  for (uint32_t i = 0; i < transitions_ && be32(data_ + 4 * i) <= utc; ++i) {
    type = data_[4 * transitions_ + i];
  }
  if (type >= types_) type = 0;
  return be32(data_ + 5 * transitions_ + 6 * type);
}

// Seconds since 1970 of a packed DOS date and time, read as local time.
int64_t unpack_date_time(const LocalTime& zone, uint32_t packed) {
  // Days from 1970-01-01, counted month by month from December 1979 (the
  // month before the first, 0), so that a month or day out of range counts
  // on, as the C library's normalisation of local times does.
  int64_t days = 3621 + ((packed >> 16) & 0x1F) - 1;
  const uint32_t months = (packed >> 25) * 12 + ((packed >> 21) & 0x0F);
  for (uint32_t m = 11; m < months + 11; ++m) {
    const uint32_t month = m % 12 + 1, year = 1979 + m / 12;
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    days += month == 2 ? 28 + leap : 30 + ((month + month / 8) & 1);
  }
  const int64_t local = days * 86400 + ((packed >> 11) & 0x1F) * 3600 + ((packed >> 5) & 0x3F) * 60 +
                        (packed & 0x1F) * 2;
  return zone.to_utc(local);
}

// ---- The archive ----

// The self-extractor's own file, read through one buffer; large reads of
// the decoders go straight to the file once the buffer is empty.
class ArchiveInput final : public format::ByteSource {
 public:
  explicit ArchiveInput(int fd) : fd_(fd) {}

  size_t read(uint8_t* out, size_t count) override {
    size_t done = 0;
    while (done < count) {
      if (begin_ == end_) {
        if (count - done >= sizeof buffer_) {
          const long n = raw_read(out + done, count - done);
          if (n <= 0) break;
          done += static_cast<size_t>(n);
          position_ += n;
          continue;
        }
        const long n = raw_read(buffer_, sizeof buffer_);
        if (n <= 0) break;
        begin_ = 0;
        end_ = static_cast<size_t>(n);
      }
      size_t piece = end_ - begin_;
      if (piece > count - done) piece = count - done;
      __builtin_memcpy(out + done, buffer_ + begin_, piece);
      begin_ += piece;
      done += piece;
      position_ += static_cast<int64_t>(piece);
    }
    return done;
  }
  bool read_exact(void* out, size_t count) { return read(static_cast<uint8_t*>(out), count) == count; }
  int64_t tell() const { return position_; }
  bool seek(int64_t position) {
    const int64_t buffered_start = position_ - static_cast<int64_t>(begin_);
    if (position >= buffered_start && position <= buffered_start + static_cast<int64_t>(end_)) {
      begin_ = static_cast<size_t>(position - buffered_start);
      position_ = position;
      return true;
    }
    begin_ = end_ = 0;
    position_ = position;
    return sys::lseek(fd_, position, 0) == position;
  }

 private:
  long raw_read(uint8_t* out, size_t count) {
    for (;;) {
      const long n = sys::read(fd_, out, count);
      if (n != -sys::e_intr) return n;
    }
  }

  int fd_;
  int64_t position_ = 0;
  size_t begin_ = 0, end_ = 0;
  uint8_t buffer_[16384];
};

struct Member {
  uint8_t version_made, version_needed, host_os, flags, method, file_type, garble_modifier;
  uint32_t mtime, compressed_size, original_size, file_crc;
  uint16_t access_mode;
  char name[max_name + 1];
};

// The packed bytes, ungarbled on the way.
class GarbledInput final : public format::ByteSource {
 public:
  GarbledInput(format::ByteSource& inner, const char* password, uint8_t modifier)
      : inner_(inner), password_(reinterpret_cast<const uint8_t*>(password)),
        length_(text_length(password)), modifier_(modifier) {}
  size_t read(uint8_t* out, size_t count) override {
    const size_t got = inner_.read(out, count);
    cursor_ = pack::garble_piece(out, got, password_, length_, modifier_, cursor_);
    return got;
  }

 private:
  format::ByteSource& inner_;
  const uint8_t* password_;
  size_t length_;
  uint8_t modifier_;
  size_t cursor_ = 0;
};

// Where decoded bytes go: the CRC, and the output file unless testing. Text
// members get DOS line ends (LF written as CR LF); a text member from
// another system has every top bit cleared.
class MemberOutput final : public unpack::DecodeSink {
 public:
  MemberOutput(int fd, bool text, bool strip) : fd_(fd), text_(text), strip_(strip) {}

  bool write_decoded(const uint8_t* data, size_t count) override {
    crc_.block(data, count);
    if (fd_ < 0 || failed_) return !failed_;
    if (!text_) return put(data, count);
    uint8_t piece[8192];
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
      if (used + 2 > sizeof piece) {
        if (!put(piece, used)) return false;
        used = 0;
      }
      const uint8_t c = strip_ ? data[i] & 0x7F : data[i];
      if (c == '\n') piece[used++] = '\r';
      piece[used++] = c;
    }
    return put(piece, used);
  }
  uint32_t crc() const { return crc_.value(); }
  bool failed() const { return failed_; }

 private:
  bool put(const uint8_t* data, size_t count) {
    while (count > 0) {
      const long n = sys::write(fd_, data, count);
      if (n == -sys::e_intr) continue;
      if (n <= 0) {
        failed_ = true;
        return false;
      }
      data += n;
      count -= static_cast<size_t>(n);
    }
    return true;
  }

  int fd_;
  bool text_, strip_;
  bool failed_ = false;
  format::Crc32 crc_;
};

// ---- One run ----

// The output file being written, for the end of a failed run and for the
// break handler, which may run between any two instructions: the directory
// and name are in place before the record is marked active. All zero at
// start, so it needs no constructor (nothing runs them in the module) and
// no file bytes.
struct OutputInProgress {
  std::atomic<bool> active{false};
  int dir = 0;
  char leaf[max_name + 1] = {};  // a stored name's last component at most
};
constinit OutputInProgress in_progress;

void delete_in_progress() {
  if (in_progress.active.load(std::memory_order_acquire))
    sys::unlinkat(in_progress.dir, in_progress.leaf, 0);
}

void forget_in_progress() { in_progress.active.store(false, std::memory_order_release); }

// Opens `leaf` in `dir` for writing (with O_CREAT|O_EXCL or O_TRUNC) as the
// file in progress; a failed open leaves no record.
long open_in_progress(int dir, const char* leaf, int flags) {
  size_t k = 0;
  for (; leaf[k]; ++k) in_progress.leaf[k] = leaf[k];
  in_progress.leaf[k] = 0;
  in_progress.dir = dir;
  in_progress.active.store(true, std::memory_order_release);
  const long fd =
      sys::openat(dir, leaf, sys::o_wronly | sys::o_nofollow | sys::o_cloexec | flags, 0666);
  if (fd < 0) forget_in_progress();
  return fd;
}

class Extractor {
 public:
  explicit Extractor(const Request& request)
      : request_(request), out_(request.out_fd), input_(request.archive_fd) {}
  int run();

 private:
  int fatal(const char* message, int status);
  bool find_archive();
  // 1 a header, 0 the end marker, -1 after a fatal message.
  int read_header(bool archive_header);
  void member();
  bool check_member();
  bool skip_data();
  // The output file for the current member, or -1 when it is skipped.
  int open_output(bool& created);
  int enter_directories(char* path, char*& leaf, bool make_all);
  bool find_spelling(int dir, char* component);
  bool ask(const char* question);
  bool read_line(char* line, size_t room, bool hidden);
  bool decode(int fd, bool& good);
  void finish_output(int fd, bool good);
  void skipped(bool count_error = true);
  void count_error(int status) {
    ++errors_;
    if (status_ == status_ok) status_ = status;
  }

  const Request& request_;
  Printer out_;
  ArchiveInput input_;
  LocalTime zone_;
  Member m_{};
  uint8_t body_[max_header_size];
  int64_t data_start_ = 0;
  int status_ = status_ok;
  int fatal_status_ = 0;
  uint64_t errors_ = 0, done_ = 0;
  bool always_ = false;
  bool quit_ = false;
  bool password_asked_ = false;
  char password_[80] = {};
  sys::FileStatus self_{};
};

int Extractor::fatal(const char* message, int status) {
  out_.byte('\n').text(message).byte('\n');
  fatal_status_ = status;
  return -1;
}

bool Extractor::find_archive() {
  // The archive header starts below 25000: scan that much plus the
  // largest header behind it, in memory.
  constexpr size_t room = header_window + 4 + max_header_size + 4;
  auto* bytes = static_cast<uint8_t*>(allocate_lasting(room));
  const size_t got = input_.read(bytes, room);
  for (size_t p = 0; p + 4 <= got && p < header_window; ++p) {
    if (bytes[p] != 0x60 || bytes[p + 1] != 0xEA) continue;
    const size_t size = get16(bytes + p + 2);
    if (size > max_header_size || p + 4 + size + 4 > got) continue;
    if (format::crc32_of(bytes + p + 4, size) != get32(bytes + p + 4 + size)) continue;
    return input_.seek(static_cast<int64_t>(p));
  }
  return false;
}

int Extractor::read_header(bool archive_header) {
  uint8_t head[4];
  if (!input_.read_exact(head, 4)) return fatal("Can't read file or unexpected end of file", status_fatal);
  if (get16(head) != header_id) {
    return archive_header ? fatal("No archive found in this file", status_not_archive)
                          : fatal("Bad header", status_fatal);
  }
  const uint32_t size = get16(head + 2);
  if (size == 0) return 0;
  if (size > max_header_size) return fatal("Bad header", status_fatal);
  uint8_t stored_crc[4];
  if (!input_.read_exact(body_, size) || !input_.read_exact(stored_crc, 4)) {
    return fatal("Can't read file or unexpected end of file", status_fatal);
  }
  if (format::crc32_of(body_, size) != get32(stored_crc)) return fatal("Header CRC error!", status_crc_error);
  for (uint32_t i = size; i < max_header_size; ++i) body_[i] = 0;
  for (;;) {
    uint8_t ext[2];
    if (!input_.read_exact(ext, 2)) return fatal("Can't read file or unexpected end of file", status_fatal);
    const uint16_t ext_size = get16(ext);
    if (ext_size == 0) break;
    if (!input_.seek(input_.tell() + ext_size + 4)) {
      return fatal("Can't read file or unexpected end of file", status_fatal);
    }
  }
  const uint8_t* b = body_;
  m_.version_made = b[1];
  m_.version_needed = b[2];
  m_.host_os = b[3];
  m_.flags = b[4];
  m_.method = b[5];
  m_.file_type = b[6];
  m_.garble_modifier = b[7];
  m_.mtime = get32(b + 8);
  m_.compressed_size = get32(b + 12);
  m_.original_size = get32(b + 16);
  m_.file_crc = get32(b + 20);
  m_.access_mode = get16(b + 26);
  size_t n = 0;
  for (size_t at = b[0]; at < max_header_size && b[at] != 0 && n < max_name; ++at) {
    char c = static_cast<char>(b[at]);
    if (m_.host_os != 0) c = static_cast<char>(c & 0x7F);
    if ((m_.flags & flag_slash_path) && c == '/') c = '\\';
    m_.name[n++] = c;
  }
  m_.name[n] = 0;
  data_start_ = input_.tell();
  return 1;
}

bool Extractor::skip_data() {
  if (!input_.seek(data_start_ + m_.compressed_size)) {
    fatal("Can't read file or unexpected end of file", status_fatal);
    return false;
  }
  return true;
}

void Extractor::skipped(bool count) {
  out_.text("Skipped ").name(m_.name).byte('\n');
  out_.flush();
  if (count) count_error(status_warning);
}

bool Extractor::read_line(char* line, size_t room, bool hidden) {
  sys::TerminalSettings saved{}, quiet{};
  const bool terminal = hidden && sys::ioctl(request_.in_fd, sys::tcgets, &saved) == 0;
  if (terminal) {
    quiet = saved;
    quiet.lflag &= ~sys::echo_flag;
    sys::ioctl(request_.in_fd, sys::tcsets, &quiet);
  }
  size_t n = 0;
  bool got_any = false;
  for (;;) {
    char c;
    const long r = sys::read(request_.in_fd, &c, 1);
    if (r == -sys::e_intr) continue;
    if (r <= 0) break;
    got_any = true;
    if (c == '\n') break;
    if (c != '\r' && n + 1 < room) line[n++] = c;
  }
  line[n] = 0;
  if (terminal) {
    sys::ioctl(request_.in_fd, sys::tcsets, &saved);
    out_.byte('\n');
  }
  return got_any;
}

// Yes, No, Quit or Always, as a word or its start; Always answers Yes to the
// rest of the run.
bool Extractor::ask(const char* question) {
  out_.text(question);
  for (;;) {
    out_.flush();
    char line[80];
    if (!read_line(line, sizeof line, false)) {
      fatal("Can't read file or unexpected end of file", status_fatal);
      return false;
    }
    const char* p = line;
    while (*p == ' ') ++p;
    static constexpr const char* words[] = {"NO", "YES", "QUIT", "ALWAYS"};
    int answer = -1;
    for (int w = 0; w < 4 && answer < 0 && *p; ++w) {
      size_t i = 0;
      while (p[i] && words[w][i] && upper(p[i]) == words[w][i]) ++i;
      if (p[i] == 0) answer = w;
    }
    if (answer == 0) return false;
    if (answer == 1) return true;
    if (answer == 3) {
      always_ = true;
      return true;
    }
    if (answer == 2) {
      // Quit ends the run with a warning status, whatever was set before.
      quit_ = true;
      fatal_status_ = status_warning;
      return false;
    }
    out_.text("Yes, No, Quit or Always? ");
  }
}

// An existing entry spelled like `component` ignoring ASCII case, when none
// has exactly its spelling: `component` takes that entry's spelling.
bool Extractor::find_spelling(int dir, char* component) {
  if (lite) return true;
  sys::FileStatus st;
  if (sys::fstatat(dir, component, &st, sys::at_symlink_nofollow) != -sys::e_noent) return true;
  const long listing = sys::openat(dir, ".", sys::o_rdonly | sys::o_directory | sys::o_cloexec);
  if (listing < 0) return false;
  const size_t length = text_length(component);
  char best[256] = {};
  alignas(8) uint8_t entries[4096];
  for (long got; (got = sys::getdents64(static_cast<int>(listing), entries, sizeof entries)) > 0;) {
    for (long at = 0; at < got; at += get16(entries + at + 16)) {
      const char* entry = reinterpret_cast<const char*>(entries + at + 19);
      size_t i = 0;
      while (i < length && entry[i] && upper(entry[i]) == upper(component[i])) ++i;
      if (i != length || entry[i] != 0) continue;
      size_t k = 0;
      while (best[k] && best[k] == entry[k]) ++k;
      if (best[0] == 0 || static_cast<unsigned char>(entry[k]) < static_cast<unsigned char>(best[k])) {
        for (k = 0; k <= length; ++k) best[k] = entry[k];
      }
    }
  }
  sys::close(static_cast<int>(listing));
  if (best[0] != 0) {
    for (size_t k = 0; k <= length; ++k) component[k] = best[k];
  }
  return true;
}

// Enters (making them) the directories of `path` below the request's
// directory, each with O_NOFOLLOW; with make_all the last component is a
// directory too. Returns the last directory's descriptor with `leaf` at the
// last component, or -1 after the message.
int Extractor::enter_directories(char* path, char*& leaf, bool make_all) {
  int dir = static_cast<int>(sys::openat(request_.dir_fd, ".", sys::o_rdonly | sys::o_directory | sys::o_cloexec));
  if (dir < 0) {
    out_.text("Can't open ").name(m_.name).byte('\n');
    return -1;
  }
  char* part = path;
  for (;;) {
    char* end = part;
    while (*end && !is_separator(*end)) ++end;
    const bool last = *end == 0;
    if (last && !make_all) {
      leaf = part;
      return dir;
    }
    *end = 0;
    if (end - part > 255) {
      out_.text("Can't open ").name(m_.name).byte('\n');
      sys::close(dir);
      return -1;
    }
    if (*part != 0 && !(part[0] == '.' && part[1] == 0)) {
      find_spelling(dir, part);
      sys::mkdirat(dir, part, 0777);
      const long next = sys::openat(dir, part, sys::o_rdonly | sys::o_directory | sys::o_nofollow | sys::o_cloexec);
      sys::FileStatus st;
      const bool link = next < 0 && sys::fstatat(dir, part, &st, sys::at_symlink_nofollow) == 0 &&
                        (st.mode & sys::s_ifmt) == sys::s_iflnk;
      sys::close(dir);
      if (next < 0) {
        if (link) {
          out_.text("Symbolic link in path ").name(m_.name).text(", ");
        } else {
          out_.text("Can't make directory ").name(part).byte('\n');
        }
        return -1;
      }
      dir = static_cast<int>(next);
    }
    if (last) {
      leaf = part;
      return dir;
    }
    *end = '\\';
    part = end + 1;
  }
}

int Extractor::open_output(bool& created) {
  created = false;
  // The safe relative form of the stored path.
  const char* rest = m_.name;
  for (;;) {
    if (((rest[0] | 0x20) >= 'a' && (rest[0] | 0x20) <= 'z') && rest[1] == ':') {
      rest += 2;
    } else if (is_separator(rest[0])) {
      rest += 1;
    } else if (rest[0] == '.' && is_separator(rest[1])) {
      rest += 2;
    } else {
      break;
    }
  }
  char path[max_name + 1];
  size_t n = 0;
  bool unsafe = *rest == 0;
  // A control character would make a name that a terminal listing the
  // folder may act on.
  for (const char* p = rest; *p; ++p) {
    if (static_cast<unsigned char>(*p) < 32) unsafe = true;
    path[n++] = upper(*p);
  }
  path[n] = 0;
  // A ".." component anywhere, or a last component that is empty or ".".
  for (size_t start = 0; start <= n && !unsafe;) {
    size_t end = start;
    while (end < n && !is_separator(path[end])) ++end;
    const size_t length = end - start;
    if (length == 2 && path[start] == '.' && path[start + 1] == '.') unsafe = true;
    if (end == n && (length == 0 || (length == 1 && path[start] == '.'))) unsafe = true;
    start = end + 1;
  }
  if (unsafe) {
    out_.text("Unsafe path ").name(m_.name).text(", ");
    skipped();
    return -1;
  }

  const bool directory = m_.file_type == type_directory;
  char* leaf = nullptr;
  const int dir = enter_directories(path, leaf, directory);
  if (dir < 0) {
    skipped();
    return -1;
  }
  if (directory) {
    sys::close(dir);
    return -2;
  }
  find_spelling(dir, leaf);
  sys::FileStatus st;
  const long exists = sys::fstatat(dir, leaf, &st, sys::at_symlink_nofollow);
  long fd = -1;
  if (exists == -sys::e_noent) {
    fd = open_in_progress(dir, leaf, sys::o_creat | sys::o_excl);
    created = fd >= 0;
  } else if (exists == 0 && (st.mode & sys::s_ifmt) == sys::s_ifreg &&
             !(st.dev == self_.dev && st.ino == self_.ino)) {
    bool yes = request_.assume_yes || always_;
    if (!yes) {
      out_.shown(m_.name).text(" exists, ");
      yes = ask("Overwrite? ");
      if (fatal_status_ != 0) {
        sys::close(dir);
        return -1;
      }
    }
    if (!yes) {
      sys::close(dir);
      skipped();
      return -1;
    }
    fd = open_in_progress(dir, leaf, sys::o_trunc);
  }
  if (fd < 0) {
    sys::close(dir);
    out_.text("Can't open ").name(m_.name).byte('\n');
    skipped();
    return -1;
  }
  return static_cast<int>(fd);
}

bool Extractor::check_member() {
  const char* why = nullptr;
  uint64_t value = 0;
  bool with_value = false;
  if (m_.version_needed > highest_version) {
    why = "Unknown version: ";
    value = m_.version_needed;
    with_value = true;
  } else if (m_.method > 4 || (m_.method == 4 && (lite || m_.version_made == 1))) {
    why = "Unknown method: ";
    value = m_.method;
    with_value = true;
  } else if (m_.file_type != type_binary && m_.file_type != type_text && m_.file_type != type_directory) {
    why = "Unknown file type: ";
    value = m_.file_type;
    with_value = true;
  } else if (lite && m_.file_type == type_text) {
    why = "Text mode files are not allowed for LITEX";
  } else if ((m_.flags & flag_garbled) != 0) {
    if (!lite && !password_asked_) {
      password_asked_ = true;
      out_.text("Enter password: ");
      out_.flush();
      if (!read_line(password_, sizeof password_, true)) {
        fatal("Can't read file or unexpected end of file", status_fatal);
        return false;
      }
    }
    if (password_[0] == 0) why = "File is password encrypted";
  }
  if (why == nullptr) return true;
  out_.text(why);
  if (with_value) out_.number(value);
  out_.text(", ");
  skipped(request_.action == Action::extract);
  return false;
}

// Decodes the member into fd (or nowhere, -1); good when the CRC matches and
// every packed byte was used.
bool Extractor::decode(int fd, bool& good) {
  const bool text = !lite && m_.file_type == type_text;
  MemberOutput sink(fd, text, text && m_.host_os != 0);
  const bool garbled = !lite && (m_.flags & flag_garbled) != 0;
  uint32_t packed_left = 0;
  bool overrun = false;
  if (m_.file_type == type_binary || m_.file_type == type_text) {
    const size_t mark = memory_mark();
    GarbledInput ungarbled(input_, password_, m_.garble_modifier);
    format::ByteSource& source = garbled ? static_cast<format::ByteSource&>(ungarbled) : input_;
    if (m_.method == 0) {
      constexpr size_t piece = 32768;
      auto* buffer = static_cast<uint8_t*>(allocate_lasting(piece));
      uint32_t left = m_.compressed_size;
      while (left > 0 && !sink.failed()) {
        const size_t n = left < piece ? left : piece;
        if (source.read(buffer, n) != n) {
          memory_release(mark);
          fatal("Can't read file or unexpected end of file", status_fatal);
          return false;
        }
        left -= static_cast<uint32_t>(n);
        sink.write_decoded(buffer, n);
      }
      packed_left = left;
    } else {
      // LITEX has no method 4 (check_member refused it).
      const unpack::DecodeReport report =
          lite ? unpack::huf_decode(source, m_.compressed_size, m_.original_size, sink)
               : unpack::decode_member(m_.method, source, m_.compressed_size, m_.original_size, sink);
      packed_left = report.packed_left;
      overrun = report.result == unpack::DecodeResult::overrun;
      if (report.result == unpack::DecodeResult::bad_data) {
        if (garbled) {
          out_.flush();
          sys::sleep_seconds(request_.bad_password_pause);
          out_.text("Bad file data or bad password, ");
        } else {
          out_.text("Bad file data, ");
        }
        if (packed_left == 0) packed_left = 1;
      }
    }
    memory_release(mark);
  }
  if (sink.failed()) {
    fatal("Can't write file. Disk full?", status_disk_full);
    return false;
  }
  good = sink.crc() == m_.file_crc && packed_left == 0 && !overrun;
  return skip_data();
}

void Extractor::finish_output(int fd, bool good) {
  if (good) {
    if (m_.host_os == 0) {
      // The DOS attributes as the program keeps them: read-only is the write
      // permission, hidden and system (and a clear archive bit) the
      // user.DOSATTRIB attribute.
      const uint8_t attributes = static_cast<uint8_t>(m_.access_mode & 0x27);
      if (!lite && (attributes & 0x26) != 0x20) {
        char value[5] = {'0', 'x', 0, 0, 0};
        const char* hex = "0123456789abcdef";
        if (attributes >= 16) {
          value[2] = hex[attributes >> 4];
          value[3] = hex[attributes & 15];
        } else {
          value[2] = hex[attributes];
        }
        sys::fsetxattr(fd, "user.DOSATTRIB", value, text_length(value));
      }
      sys::FileStatus st;
      if ((attributes & 0x01) && sys::fstatat(fd, "", &st, 0x1000) == 0) {
        sys::fchmod(fd, st.mode & 07555);
      }
    }
    sys::set_file_times(fd, unpack_date_time(zone_, m_.mtime));
  }
  sys::close(fd);
  if (!good) delete_in_progress();
  forget_in_progress();
  sys::close(in_progress.dir);
}

void Extractor::member() {
  if (m_.file_type == type_volume_label) {
    skip_data();
    return;
  }
  if (request_.action == Action::list) {
    out_.name(m_.name, 26).byte(' ').number(m_.original_size, 10).byte(' ').number(m_.compressed_size, 10).byte(' ');
    print_date(out_, m_.mtime);
    out_.byte('\n');
    ++done_;
    skip_data();
    return;
  }
  if (!check_member()) {
    skip_data();
    return;
  }
  int fd = -1;
  bool created = false;
  if (request_.action == Action::extract) {
    fd = open_output(created);
    if (fd == -1) {
      if (fatal_status_ == 0) skip_data();
      return;
    }
    out_.text("Extracting ").shown(m_.name).text("  ");
  } else {
    out_.text("Testing ").shown(m_.name).text("  ");
  }
  out_.flush();
  bool good = false;
  const bool decoded = decode(fd >= 0 ? fd : -1, good);
  if (fd >= 0) finish_output(fd, good && decoded);
  if (!decoded) return;
  if (good) {
    out_.text(ok_text);
    ++done_;
  } else {
    out_.text("CRC error!\n");
    count_error(status_crc_error);
  }
  out_.flush();
}

int Extractor::run() {
#if EKV_CRC_FREESTANDING
  format::crc_fill_tables();
#endif
  zone_.load(request_.tz);
  sys::fstatat(request_.archive_fd, "", &self_, 0x1000);
  if (!find_archive()) {
    fatal("No archive found in this file", status_not_archive);
    return fatal_status_;
  }
  if (read_header(true) <= 0) return fatal_status_ ? fatal_status_ : status_fatal;
  if (request_.action == Action::list) {
    out_.text("Name                         Original     Packed Date and time\n");
  }
  for (;;) {
    const int r = read_header(false);
    if (r < 0) break;
    if (r == 0) break;
    member();
    if (fatal_status_ != 0) break;
  }
  if (fatal_status_ != 0) {
    if (in_progress.active.load(std::memory_order_relaxed)) {
      delete_in_progress();
      forget_in_progress();
      sys::close(in_progress.dir);
    }
    if (quit_ || status_ == status_ok) return fatal_status_;
    return status_;
  }
  // As in ekv, a run that handled no member at all (every one skipped, or
  // none there) ends with a warning.
  if (done_ == 0) count_error(status_warning);
  out_.number(done_, 5).text(" file(s)\n");
  if (errors_ > 0) {
    out_.text("Found ").number(errors_, 5).text(" error(s)!\n");
  }
  return status_;
}

}  // namespace

void break_cleanup() { delete_in_progress(); }

int run_request(const Request& request) {
  const size_t mark = memory_mark();
  int status;
  {
    Extractor extractor(request);
    status = extractor.run();
  }
  memory_release(mark);
  return status;
}

}  // namespace ekv::sfx

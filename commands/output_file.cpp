/*
 * Decides whether a member goes to disk and under which name, and prepares the directories for it.
 * check_output weighs the file found on disk against the switches and the member's date; after a
 * refusal, ask_new_name feeds typed names back through check_output until one is accepted or the
 * user gives up. Both work on an OutputName, whose trusted length marks where the
 * component-by-component walk of make_dirs begins, and on a Continuation that must hold the
 * member's data start before the call, because a skip seeks from there.
 */
#include "commands/output_file.h"

#include <cstdio>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/format_text.h"
#include "base/name_match.h"
#include "cmdline/options.h"
#include "commands/extract_messages.h"
#include "console/progress.h"
#include "console/query.h"
#include "dos/dos_attributes.h"
#include "dos/dos_file.h"
#include "dos/dos_names.h"
#include "format/shown_text.h"
#include "run/context.h"

namespace ekv::unpack {

namespace {

// Bound to the %03d in unique_name: 0 to 999 fill exactly three digits, and a larger count would
// produce four-character extensions.
constexpr int unique_name_count = 1000;

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// Where the directory part begins for make_dirs: behind a drive prefix and
// one leading "\", ".\" or "..\".
size_t root_length(std::string_view name) {
  // Both prefixes add up: "C:\OUT\A.TXT" gives 3 and "C:..\A.TXT" gives 5, while a plain
  // "OUT\A.TXT" gives 0. Only one leading form is passed over, so in "..\..\A" the second ".."
  // counts as a directory.
  size_t at = has_drive_prefix(name) ? 2 : 0;
  std::string_view rest = name.substr(at);
  if (!rest.empty() && is_separator(rest[0])) return at + 1;
  if (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1])) return at + 2;
  if (rest.size() >= 3 && rest[0] == '.' && rest[1] == '.' && is_separator(rest[2])) return at + 3;
  return at;
}

// "%04u-..." without its first two characters: the year with two digits.
std::string short_date(uint32_t packed) { return console::format_date_time(packed).substr(2); }

}  // namespace

std::string shown_name(const driver::Context& ctx, std::string_view name, bool padded) {
  std::string text = padded ? console::display_name(ctx.console, name) : std::string(name);
  if (ctx.options.comment_display != 1) text = format::with_controls_shown(text);
  return text;
}

void skip_member_from(driver::Context& ctx, dos::File& archive, int64_t data_start) {
  // A seek, not a read: a member cut short by the end of the archive is
  // judged (CRC error) before the next header read finds the end.
  if (!archive.seek(data_start + static_cast<int64_t>(ctx.header.compressed_size))) {
    fatal_error(fatal::read_failed);
  }
}

std::string safe_relative_path(std::string_view stored) {
  std::string_view rest = stored;
  // Repeated because removing one prefix can expose another: "\C:.\A\B.TXT" loses "\", then "C:",
  // then ".\", and ends as "A\B.TXT". A leading "..\" is deliberately not among the prefixes, so
  // it reaches the component test below and is refused.
  for (;;) {
    if (has_drive_prefix(rest)) {
      rest.remove_prefix(2);
    } else if (!rest.empty() && is_separator(rest[0])) {
      rest.remove_prefix(1);
    } else if (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1])) {
      rest.remove_prefix(2);
    } else {
      break;
    }
  }
  if (rest.empty()) return {};
  // A control character (ESC, BEL, BS, CR...) would make a host name that
  // no directory search shows and that a terminal listing the folder may
  // act on.
  for (const char c : rest) {
    // Without the cast, bytes from 128 up would be negative where char is signed, and names with
    // accented letters would be refused.
    if (static_cast<unsigned char>(c) < 32) return {};
  }
  size_t start = 0;
  // The <= matters for a name ending in a separator: for "A\" start becomes 2, equal to the size,
  // and the empty last part is then seen and refused. Empty or "." parts in the middle are let
  // through.
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view part = rest.substr(start, end - start);
    if (part == "..") return {};
    if (end == rest.size()) {
      if (part.empty() || part == ".") return {};
      break;
    }
    start = end + 1;
  }
  return std::string(rest);
}

OutputName user_output_name(std::string name) {
  OutputName out;
  // The length must be taken before the move below, which leaves name without dependable contents.
  out.trusted = dos::trusted_target(name).base.size();
  out.name = std::move(name);
  return out;
}

bool path_has_symbolic_link(const OutputName& name, bool include_last) {
  return dos::link_beneath(name.target(), include_last);
}

Directories make_dirs(driver::Context& ctx, const OutputName& out, bool no_ask, int file_type) {
  const cmdline::Options& o = ctx.options;
  const std::string& name = out.name;
  bool ask = !(no_ask || o.no_mkdir_query);
  auto cannot_make = [&](const std::string& prefix) {
    print(ctx, format_text("Can't make directory %s\n", shown_name(ctx, prefix, false).c_str()));
    return Directories::refused;
  };
  // One question covers all missing levels: ask is cleared before the query, so after a yes the
  // deeper directories are made without asking, and a no ends make_dirs at once.
  auto may_make = [&]() {
    if (!ask) return true;
    ask = false;
    return console::query(ctx.console, console::blank_refused, console::query_make_dir,
                          format_text("%s, Create this directory? ", shown_name(ctx, name, false).c_str()));
  };
  // Most often every directory is there already.
  if (dos::directories_exist(out.target(), file_type == format::type_directory)) {
    return Directories::ready;
  }
  // Below the trusted part the directories are looked at, entered and made
  // through descriptors, one level at a time.
  std::unique_ptr<dos::Directory> below;
  // The trusted part must include its closing separator, as component_start begins right behind
  // it. With "C:\OUT\A\B.TXT" and trusted 7, the separator at 6 ends the trusted directory
  // "C:\OUT" and the one at 8 ends the walked component "A".
  size_t component_start = out.trusted;
  const size_t start = root_length(name);
  for (size_t i = start; i <= name.size(); ++i) {
    const bool at_end = i == name.size();
    // The end of the name closes a directory only for a directory member; for other members the
    // last component is the file itself and must not be created here.
    if (at_end ? file_type != format::type_directory : !is_separator(name[i])) continue;
    // Skips an empty prefix and a separator standing directly behind the root, neither of which
    // names a directory.
    if (i == 0 || (!at_end && i == start)) continue;
    const std::string prefix = name.substr(0, i);
    if (i <= out.trusted) {
      if (dos::get_attributes(prefix) >= 0) {
        if (dos::is_directory(prefix)) continue;
        return cannot_make(prefix);
      }
      if (!may_make()) return Directories::refused;
      if (dos::make_directory(prefix) != 0) return cannot_make(prefix);
      continue;
    }
    const std::string component = name.substr(component_start, i - component_start);
    component_start = i + 1;
    // A doubled separator yields an empty component. component_start has already moved on, so the
    // next component is still cut correctly.
    if (component.empty()) continue;
    // Opened at the first walked level and not before the loop, because the earlier rounds may
    // have had to create the trusted directories first.
    if (!below) below = dos::open_base(out.target());
    if (!below) return cannot_make(prefix);
    const dos::EntryKind kind = below->look(component);
    if (kind == dos::EntryKind::directory) {
      below = below->enter(component);
      if (!below) return cannot_make(prefix);
      continue;
    }
    // A file or other entry under the directory's name stops the walk; it is never replaced by a
    // directory.
    if (kind != dos::EntryKind::missing) return cannot_make(prefix);
    if (!may_make()) return Directories::refused;
    below = below->make(component);
    if (!below) return cannot_make(prefix);
  }
  return Directories::ready;
}

bool unique_name(driver::Context& ctx, OutputName& out) {
  const std::string& name = out.name;
  const size_t bare = select::split_path(name);
  // The search starts at the bare name so that dots in directories don't count, and it takes the
  // first dot: "OUT.D\A.TAR.GZ" is tried as "OUT.D\A.000", then "OUT.D\A.001".
  const size_t dot = name.find('.', bare);
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string candidate;
  for (int i = 0; i < unique_name_count; ++i) {
    candidate = format_text("%s.%03d", stem.c_str(), i);
    // The trusted length stays valid because only the text behind the last directory changes.
    // out.name is replaced only on success, so after a failure it still holds the wanted name.
    const OutputName trial{candidate, out.trusted, out.tree};
    if (dos::look_beneath(trial.target()) == dos::EntryKind::missing) {
      out.name = candidate;
      return true;
    }
  }
  print(ctx, format_text("%s exists, ", shown_name(ctx, candidate).c_str()));
  return false;
}

// The order of the tests sets the precedence of the switches: only_new and unique_names come
// before the date tests, and those before assume_yes, so assume_yes overwrites only what they let
// pass. Most messages end in a comma without a newline, so that a question can follow on the same
// line.
OutputDecision check_output(driver::Context& ctx, OutputName& out, Continuation& cont) {
  const cmdline::Options& o = ctx.options;
  const format::Header& h = ctx.header;
  const std::string& name = out.name;
  const std::string disp = shown_name(ctx, name);
  const bool yes = o.assume_yes != 0;

  // A device exists wherever it is named; -jw naming one (NUL, CON) is the
  // user's wish, any other is refused.
  if (dos::is_device_name(name)) {
    if (o.output_name_on) return OutputDecision::write;
    print(ctx, format_text("Can't open %s, ", shown_name(ctx, name, false).c_str()));
    return OutputDecision::skip_counted;
  }
  // The facts of the file itself: a link under the name is not followed
  // (it is replaced, never written through).
  dos::FileInfo disk;
  const dos::EntryKind kind = dos::look_beneath(out.target(), &disk);
  if (kind == dos::EntryKind::missing || kind == dos::EntryKind::unreachable) {
    if (!o.freshen && !cont.continues) {
      make_dirs(ctx, out, yes, h.file_type);
      return OutputDecision::write;
    }
    // A continued member whose output file is missing can go on only with an explicit start
    // position of 0. Clearing cont then turns it into a new file written from its beginning.
    if (cont.continues && o.start_pos_on && o.start_pos == 0) {
      bool go = yes || o.no_append_query;
      if (!go) {
        print(ctx, format_text("%s does not exist, ", disp.c_str()));
        go = console::query(ctx.console, console::blank_refused, console::query_append,
                            "OK to continue? ");
      }
      if (go) {
        cont.continuation_pos = 0;
        cont.continues = false;
        make_dirs(ctx, out, yes, h.file_type);
        return OutputDecision::write;
      }
    }
    print(ctx, format_text("%s does not exist, ", disp.c_str()));
    return OutputDecision::skip;
  }

  if (kind == dos::EntryKind::other) {
    print(ctx, format_text("Can't open %s, ", shown_name(ctx, name, false).c_str()));
    return OutputDecision::skip_counted;
  }
  if (o.only_new) {
    print(ctx, format_text("%s exists, ", disp.c_str()));
    return OutputDecision::skip;
  }
  if (o.unique_names) {
    return unique_name(ctx, out) ? OutputDecision::write : OutputDecision::skip_counted;
  }
  // Equal times count as not newer, so a member dated exactly like the file on disk is skipped
  // too.
  if (!o.skip_time_check && (o.freshen || o.update) && disk.mtime >= h.mtime) {
    print(ctx, format_text("%s is same or newer, ", disp.c_str()));
    return OutputDecision::skip;
  }
  // With assume_yes nobody is asked whether to append to a file of another date, so the mismatch
  // is counted as an error instead.
  if (yes && !o.skip_time_check && cont.continues && h.mtime != disk.mtime) {
    print(ctx, format_text("%s is not the same date/time, ", disp.c_str()));
    return OutputDecision::skip_counted;
  }
  if (yes) return OutputDecision::write;
  if (cont.continues || o.start_pos_on) {
    if (o.no_append_query) return OutputDecision::write;
    if (h.mtime != disk.mtime) {
      print(ctx, format_text("%s is not the same date/time, ", disp.c_str()));
    } else {
      print(ctx, format_text("%s exists, ", disp.c_str()));
    }
    // A start position given by the user takes precedence over the one carried by the
    // continuation.
    const long at = o.start_pos_on ? static_cast<long>(o.start_pos)
                                   : static_cast<long>(cont.continuation_pos);
    return console::query(ctx.console, console::blank_refused, console::query_append,
                          format_text("Append at position %ld? ", at))
               ? OutputDecision::write
               : OutputDecision::declined;
  }
  if (o.no_overwrite_query) return OutputDecision::write;
  print(ctx, format_text("EKV %10ld %s, DISK %10ld %s\n", static_cast<long>(h.original_size),
                 short_date(h.mtime).c_str(), static_cast<long>(disk.size),
                 short_date(disk.mtime).c_str()));
  print(ctx, format_text(h.mtime > disk.mtime ? "%s exists, " : "%s is same or newer, ", disp.c_str()));
  return console::query(ctx.console, console::blank_refused, console::query_overwrite,
                        "Overwrite? ")
             ? OutputDecision::write
             : OutputDecision::declined;
}

NewName ask_new_name(driver::Context& ctx, OutputName& name, Continuation& cont) {
  const cmdline::Options& o = ctx.options;
  auto skipped = [&] {
    print(ctx, format_text("Skipped %s\n", shown_name(ctx, ctx.header.file_name, false).c_str()));
    // Leaves the archive behind this member's data, where the next header is read.
    skip_member_from(ctx, *ctx.files.input_archive, cont.data_start);
    ctx.run.count_error(exit_warning);
    return NewName::skipped;
  };
  if (!console::query(ctx.console, console::blank_refused, console::query_new_name,
                      "OK to extract to a new filename? ")) {
    return skipped();
  }
  // Every decision but write returns to the prompt, including a skip for an older member, so only
  // an empty line leaves without a name.
  for (;;) {
    if (o.flush_before_query) ctx.console.input->flush_type_ahead();
    print(ctx, "Enter new filename (C/R skips): ");
    // The prompt has no newline, so a buffered stream might not show it before the program waits
    // for input.
    std::fflush(ctx.dos_settings.message_stream);
    std::string typed = ctx.console.input->read_line(511);
    if (typed.empty()) return skipped();
    if (o.unix_paths) {
      for (char& c : typed) {
        if (c == '/') c = '\\';
      }
    }
    select::uppercase_in_place(typed);
    OutputName candidate = user_output_name(std::move(typed));
    if (check_output(ctx, candidate, cont) == OutputDecision::write) {
      // Moved only after acceptance: check_output may have changed the candidate to a unique name,
      // and a rejected one must leave the caller's name untouched.
      name = std::move(candidate);
      return NewName::given;
    }
  }
}

std::unique_ptr<dos::File> open_checked(driver::Context& ctx, const std::string& name,
                                        std::string_view mode) {
  const cmdline::Options& o = ctx.options;
  if (dos::file_exists(name) && !o.assume_yes && !o.no_overwrite_query) {
    print(ctx, format_text("%s exists, ", shown_name(ctx, name, false).c_str()));
    if (!console::query(ctx.console, console::blank_refused, console::query_overwrite,
                        "Overwrite? ")) {
      fatal_error(fatal::cannot_open, name.c_str());
    }
  }
  // "r+b" counts as writing because of the plus; "rb" does not, and leaves the attributes alone.
  const bool writes = !mode.empty() && (mode[0] == 'w' || mode[0] == 'a' ||
                                        mode.find('+') != std::string_view::npos);
  // Attributes are cleared before the open because a read-only file would otherwise refuse to be
  // opened for writing.
  if (ctx.dos_settings.clear_attributes && writes && dos::file_exists(name)) {
    dos::set_attributes(name, 0);
  }
  return dos::open_file(ctx.dos_settings, name, mode);
}

}  // namespace ekv::unpack

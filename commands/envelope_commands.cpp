/*
 * Checks the security envelope of an archive being read, shows its signer's text, and seals a
 * newly written archive. The check leaves its outcome in ctx.run, where the signature printing
 * finds it, so the check has to run first; without a verified envelope the printing does nothing.
 * Sealing uses neither result: it completes the archive header with the final length and position,
 * then has the envelope written with the text of the key file.
 */
#include "commands/envelope_commands.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/format_text.h"
#include "console/progress.h"
#include "dos/dos_file.h"
#include "format/envelope.h"
#include "format/envelope_stream.h"
#include "format/envelope_writer.h"
#include "format/header.h"
#include "format/shown_text.h"
#include "run/run_output.h"

namespace ekv::driver {

namespace {

constexpr int failure_pause_seconds = 5;
// The key file's first line is all the writer reads; a longer line is bad
// whatever follows it.
constexpr size_t key_read_limit = 256;
constexpr const char* key_variable = "EKV_KEY";

// Signer's texts that carry one of these ask for a distribution notice.
constexpr const char* notice_one_mark = " NDV#01";
constexpr const char* notice_two_mark = " NDV#02";

constexpr const char* notice_one =
    "*** Its signer's text marks this archive as sealed by a distribution\n"
    "*** service. The seal shows only that the archive has not changed since.\n";
constexpr const char* notice_two =
    "*** Its signer's text marks this archive as passed on by a distribution\n"
    "*** service as its author sealed it. The seal shows only that the\n"
    "*** archive is unchanged since it was sealed.\n";
constexpr const char* notice_closing =
    "*** Anyone can seal an archive with any text: the seal does not show who\n"
    "*** sealed it. For proof of origin, check a detached signature of the\n"
    "*** archive file (for example an OpenPGP or SSH signature).\n";

void close_input_archive(Context& ctx) {
  // Resetting the pointer destroys the file object, so a reference taken from it earlier must not
  // be used after this call.
  if (ctx.files.input_archive) {
    ctx.files.input_archive->close();
    ctx.files.input_archive.reset();
  }
}

// The key file's contents; empty when there is no key file or it cannot be
// read (the writer then finds no signer's text).
std::string read_key_file(Context& ctx) {
  const char* name = std::getenv(key_variable);
  if (name == nullptr || *name == '\0') return {};
  auto file = dos::open_file(ctx.dos_settings, name, "rb");
  if (!file) return {};
  // The buffer starts at the full limit and shrinks to what was read: a 40-byte file gives a
  // 40-character string, a 300-byte file its first 256 bytes.
  std::string key(key_read_limit, '\0');
  const size_t got = file->read(key.data(), key.size());
  if (file->error()) return {};
  key.resize(got);
  return key;
}

}  // namespace

bool check_archive_envelope(Context& ctx) {
  RunState& run = ctx.run;
  const format::Header& h = ctx.header;
  // For an envelope header, method carries the envelope version. An unknown version still returns
  // true, so the caller may go on, but envelope_verified is not set here.
  if (h.method >= format::first_unknown_envelope_version) {
    list_line(ctx, format_text("Can't handle EKV-SECURITY version %d\n", h.method));
    return true;
  }
  list_line(ctx, "*** Verifying EKV SECURITY envelope ... ");
  std::fflush(ctx.dos_settings.message_stream);
  dos::File& in = *ctx.files.input_archive;
  // Verifying moves the file position, so the current one is kept for the return below.
  const int64_t members = in.tell();
  std::string signer;
  if (format::verify_envelope(in, ctx.archive_state.envelope_pos, signer) != 0) {
    console::pause_seconds(failure_pause_seconds);
    list_line(ctx, "\n*** Damaged EKV-SECURED archive!\n");
    close_input_archive(ctx);
    run.count_error(exit_security);
    return false;
  }
  list_line(ctx, "Valid envelope!\n");
  // A failed tell() is caught only here, since the damaged path closes the archive and needs no
  // position.
  if (members < 0 || !in.seek(members)) fatal_error(fatal::read_failed);
  run.envelope_verified = true;
  run.envelope_signer = std::move(signer);
  return true;
}

void print_envelope_signature(Context& ctx) {
  const RunState& run = ctx.run;
  if (!run.envelope_verified) return;
  // The text comes from the archive: control characters are shown as '?'
  // unless -ja asks for them, as for member names.
  const std::string signer = ctx.options.comment_display == 1
                                 ? run.envelope_signer
                                 : format::with_controls_shown(run.envelope_signer);
  list_line(ctx, format_text("*** Valid EKV-SECURITY envelope signature: \n*** %s\n",
                                signer.c_str()));
  // The raw text is searched, not the shown form. The mark's leading space counts, so a text
  // beginning with NDV#01 does not match. A text with both marks gets both notices, each with the
  // closing.
  if (run.envelope_signer.find(notice_one_mark) != std::string::npos) {
    list_line(ctx, notice_one);
    list_line(ctx, notice_closing);
  }
  if (run.envelope_signer.find(notice_two_mark) != std::string::npos) {
    list_line(ctx, notice_two);
    list_line(ctx, notice_closing);
  }
}

void seal_temp_archive(Context& ctx, dos::File& out) {
  print_message(ctx, "Working...\n");
  std::fflush(ctx.dos_settings.message_stream);
  format::ArchiveState& st = ctx.archive_state;
  const int64_t end = out.tell();
  // The upper bound keeps both casts below lossless. With the header at 100 and the end at 5000,
  // position is 5000 and length 4900.
  if (end < st.archive_header_pos || end > INT32_MAX) fatal_error(fatal::disk_full);
  const auto position = static_cast<uint32_t>(end);
  const auto length = static_cast<uint32_t>(end - st.archive_header_pos);
  format::rewrite_archive_header(format::RewriteKind::secure, out, st, length, position);
  switch (format::write_envelope(out, position, length, read_key_file(ctx))) {
    case format::EnvelopeWriteResult::written:
      return;
    case format::EnvelopeWriteResult::bad_key:
      console::pause_seconds(failure_pause_seconds);
      fatal_error(fatal::envelope_key_bad);
    case format::EnvelopeWriteResult::read_failed:
      fatal_error(fatal::read_failed);
    // Leaves the switch for the disk-full error below it.
    case format::EnvelopeWriteResult::write_failed:
      break;
  }
  fatal_error(fatal::disk_full);
}

}  // namespace ekv::driver

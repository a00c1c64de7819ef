/*
 * Rejects a member at the first test its header fails: the dates, then the name against the
 * exclusion list.
 */
#include "commands/member_filters.h"

#include <string_view>

#include "select/name_store.h"

namespace ekv::driver {

bool member_passes_filters(const Context& ctx) { return member_passes_filters(ctx, ctx.header); }

bool member_passes_filters(const Context& ctx, const format::Header& h) {
  const cmdline::Options& o = ctx.options;
  // A limit of 0 filters nothing, even with its switch on.
  if (o.date_after_mode != 0 && o.date_after != 0 && h.mtime < o.date_after) return false;
  if (o.date_before_on != 0 && o.date_before != 0 && h.mtime >= o.date_before) return false;
  std::string_view name = h.file_name;
  if (ctx.run.adds_files && o.exclude_paths == 2) {
    // The min turns a shorter name into an empty one.
    name.remove_prefix(std::min(name.size(), ctx.run.base_dir.size()));
  }
  return !select::is_excluded(ctx.lists.exclusion_list, name);
}

}  // namespace ekv::driver

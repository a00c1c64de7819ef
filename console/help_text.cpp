// The text of the help screens, exactly as shown: the short help is
// everything before the one '~', the full help everything after it.
#include "console/help.h"

namespace ekv::console {

// Hands out a view straight onto a string literal. The literal lives as long as the program, so
// help_text can return substr pieces of it and show_help can pass them on with nothing copied or
// freed. The split is made at the first '~' found: one added to the short part would cut that
// screen early and move the rest into the full help, while a later one would simply be printed.
// With no '~' at all, find gives npos, and npos + 1 wraps to 0, so both screens would show the
// whole text.
std::string_view stored_help_text() {
  // The raw literal keeps backslashes, quotes, tabs and line breaks just as typed, so an edit here
  // changes the screen character for character and needs no escapes; only the sequence of closing
  // parenthesis, ekvhelp and quote would end it. The text starts right after the opening
  // parenthesis because a line break there would print as a blank first line. Each line feed
  // counts towards a page in print_paged: the short part has 19, so with a page_size of 25 and
  // line_count at 0 it stays below the 24 that bring up a pause. The full part runs over several
  // such pages.
  return R"ekvhelp(List of frequently used commands and switches.  Type EKV -? for more help.

Usage:     EKV <command> [-<sw> [-<sw>...]] <archive_name> [<file_names>...]
Examples:  EKV a -e archive, EKV e archive, EKV l archive *.doc
<Commands>
  a: Add files to archive		 m: Move files to archive
  d: Delete files from archive		 t: Test integrity of archive
  e: Extract files from archive 	 u: Update files to archive
  f: Freshen files in archive		 v: Verbosely list contents of archive
  l: List contents of archive		 x: eXtract files with full pathname
<Switches>
  c: skip time-stamp Check               r: Recurse subdirectories
  e: Exclude paths from names            s: set archive time-Stamp to newest
  f: Freshen existing files              u: Update files (new and newer)
  g: Garble with password                v: enable multiple Volumes
  i: with no progress Indicator          w: assign Work directory
  m: with Method 0, 1, 2, 3, 4           x: eXclude selected files
  n: only New files (not exist)          y: assume Yes on all queries

~Example EKV commands:
  Add files minus directory structure:        EKV a -e archive *.*
  Add two files to archive:                   EKV a archive name1 name2
  Add files to archive with verification:     EKV a -jt archive *.*
  Add files with maximum compression:         EKV a -jm archive *.*
  Comment archive header only:                EKV c archive -zcmt.fil
  Strip archive comment only:                 EKV c archive -zNUL
  Extract files from archive:                 EKV e archive
  Extract maintaining directory structure:    EKV x archive
  Extract new and newer files without query:  EKV e archive -u -y
  Extract subdirectory from archive:          EKV e archive subdir\*.* -p1
  List files in archive:                      EKV l archive
  Move files to archive:                      EKV m archive *.doc
  Move files from archive:                    EKV e -d archive *.doc
  Test integrity of files in archive:         EKV t archive
  Add files to a multiple volume archive:     EKV a -va a:archive *.*
  Create up to 999 archive volumes:           EKV a -va a:archive.001
  Extract from a multiple volume archive:     EKV x -v a:archive
  Convert archive to self-extractor:          EKV y -je1 archive

More detailed EKV information:
Usage:  EKV <command> [{/|-}<switch>[-|+|<option>]...] <archive_name>[.EKV]
            [<base_directory_name>\] [<!list_name>|<path_name>|<wild_name>...]

<Commands>
  a: Add files to archive               n: reName files in archive
  b: execute Batch or dos command       o: Order files in archive
  c: Comment archive files              p: Print files to standard output
  d: Delete files from archive          r: Remove paths from filenames
  e: Extract files from archive         s: Sample files to screen with pause
  f: Freshen files in archive           t: Test integrity of archive
  g: Garble files in archive            u: Update files to archive
  i: check Integrity of EKV.EXE         v: Verbosely list contents of archive
  j: Join archives to archive           w: Where are text strings in archive
  k: remove bacKup files in archive     x: eXtract files with full pathname
  l: List contents of archive           y: copY archive with new options
  m: Move files to archive

<Main defaults>
  Save path information in archive
  Don't save drive and root in path information
  Don't display comment ANSI sequences
  Prompt before overwriting output files
  Use method 1 compression
  Use binary mode
  Use ! as list file symbol

<User prompt responses>
  Yes     - yes
  No      - no
  Quit    - abort out of EKV
  Always  - always assume yes for current type of query
  Skip    - always assume no for current type of query
  Global  - always assume yes for all queries except diskette volume prompts
  Command - prompt for and execute one DOS command

<Switches>
  -: stop switch processing (--)        p: match using full Pathnames
  +: skip EKV_SW (+NAME: use NAME)      p1: match pathname with subdirs
  !: set list file character (!@)       q: Query on each file
  &: batch mode critical errors         r: Recurse subdirectories
  #: select files by Number (#2-5)      s: set archive time-Stamp to newest
  $: save or restore volume label       s1: keep old archive time-stamp
     $A: of drive A                     s2: set archive time-stamp only
  a: allow any file Attribute           t: set file Type (default 0)
  a1: any files and directories            t0: binary files
  b: Backup changed files                  t1: text files
  b1: backup and reset archive bits        t1f: force text files
  b2: only reset archive bits              t1g: text with graphics
  b3: don't restore archive bits        u: Update files (new and newer)
  c: skip time-stamp Check              v: enable multiple Volumes
  d: Delete added files                    v360:  build 362000 byte volumes
  e: Exclude paths from names              v50K:  build 50000 byte volumes
  e1: exclude base directory               va:    detect available space
  f: Freshen existing files                vr50K: reserve 50000 on 1st volume
  g: Garble with password                  vs:    pause with DOS prompt
     g?: prompt for password               vsCMD: run CMD before each volume
  i: with no progress Indicator            vv:    beep between volumes
  i1: show bar graph Indicator             vw:    keep whole files in volume
  i2: show percentage and bar graph        vz:    run command without echo
  k: Keep a .BAK of the archive            360, 720, 1200, 1440 are sizes
  l: create List file of names (lname)     of diskettes; s or z goes last
  m: with Method 0, 1, 2, 3, 4          w: assign Work directory
     m0: store only                     x: eXclude selected files
     m1: good compression (default)        x*.EXE: exclude *.EXE files
     m2: faster, less compression       y: assume Yes on all queries
     m3: faster still, greedy parse     z: comment archive with file (zNUL)
     m4: fastest, least compression
  n: only New files (not exist)
  o: On or after date (oYYMMDDHHMMSS)
  ob: Before date (obYYMMDDHHMMSS)
  od: no older than N Days (od5)

<Shifted switches>
  ha: ignore readonly Attribute         hs: disable file Sharing
  hc: run Command at start (hcCMD)      hu: allow Update of volume archives
  he: skip security Envelope test       hw: scroll search lines
  he1: envelope problem is an error     hw1: show only files with matches
  hi: detailed Index file lines         hx: set default archive eXtensions
  hl: List file name not found is error
  ja: show ANSI comments                jq: set string parameter (jqtext)
  ja1: do not display comments          jr: Recover broken archive files
  jb: set Backup archive type           jr1: recover badly broken archives
  jb1: reset backup archive type        js: Store files by suffix (js.ZIP)
  jb2: unmark backup members            jt: Test temporary archive by CRC
  jb3: mark members as backups          jt1: test CRC and file contents
  jc: exit after Count of files (jc5)   jt2: test contents of added files
  jd: ensure free Disk space (jd50K)    ju: translate UNIX style paths
  je: create self-Extracting archive    jv: enable Verbose display
  je1: create small self-extractor      jv1: special verbose list mode
  jf: store Full path as specified      jw: set extract output filename
  jf1: store path minus the drive       jx: start at eXtended position (jx10K)
  jg: select backup files too           jy: suppress queries assuming Yes
  jg1: select only backup files            a: skip append query
  jh: set Huffman buffer (jh65535)         c: skip create directory query
  ji: write Index file (jiname)            d: skip delete files query
  jk: Keep temporary archive on error      k: skip disk space query
  jl: display only filespecs               n: skip new filename query
  jm: Maximum compression                  o: skip overwrite file query
  jm1: faster maximum compression          r: clear type-ahead before query
  jn: restart at Name (jnname)             s: skip scanned enough text query
  jo: query when updating archive file     v: skip next volume query
  jo: extract to unique Output names       y: accept single key answers
  jp: Pause after each screenful           jycny: skip create, new name queries
                                        jz: comment files with file (jzNUL)

Environment variable setting:
  set ekv_sw=-jyry -jv -i1
  set ekv_sw=c:\ekv.cfg

About EKV:
  EKV 2.41a is a command-line file archiver. It runs as a native program on
  this system and keeps the DOS conventions of its commands, switches,
  messages and archive format.
  Terms of use: EKV is provided as is, without warranty of any kind. Test an
  archive (EKV t archive) before you delete the files it holds.
)ekvhelp";
}

}  // namespace ekv::console

# Shell functions of the Wine tests and the demo: sourced, not run. They expect wine64 and
# wineserver on PATH and a display (scripts/wine-env provides both). With E2E_WINE set to the
# bin folder of another Wine (the WoW64 Wine that runs the shipped 32-bit program), its wine and
# wineserver stand in for them.
#
# A machine set-up is a list of seed tokens, each one of:
#   version32=V | version64=V   DisplayVersion V of the product's uninstall entry, in that view
#   launch32=T:D | launch64=T:D LaunchInstaller of the update service, type dword or sz, data D
#   app32=DIR | app64=DIR       the product's App key: ApplicationDir DIR, VideoEditLibPath
#                               DIR\RerIvor
#   file=PATH                   the stand-in program (file version 3.1.0.5190) copied to PATH
#   newer=PATH                  the stand-in at file version 3.3.0.10220 copied to PATH
#   install=NAME                the sample installation NAME (`glimra_standins list`): its files
#                               under drive_c and its registry values, each in its own view
#   appdb32 | appdb64           the product's key in the maker's shared application database,
#                               empty, in that view (the patch record goes below it)
# and helper tokens, started before the program and kept until it has exited:
#   mutex=NAME                  a process holding the named mutex NAME
#   run=PATH                    the stand-in program copied to PATH (unless there) and started
#   again                       the program itself, started once more while its first box is open
#   hold=MODE:PATH              a process holding the file PATH open for reading, sharing read and
#                               delete (MODE read-delete) or read only (MODE read)
# Paths are Windows paths on drive C:, without spaces; in the helpers' paths {app}, {lib} and
# {help} stand for the folders the seeds recorded (ApplicationDir as recorded, VideoEditLibPath,
# and that with RerIvor made Help), which may hold spaces.
#
# e2e_run needs E2E_STANDINS, the host tool glimra_standins, for install= tokens. With E2E_PROBE
# set it runs e2e_plan_probe.exe in the prepared prefix before the program and prints its report
# first, each line behind "plan ". With E2E_PROGRESS set the runner also reports the progress
# dialog (e2e_runner --progress). With E2E_AFTER naming a file of checks (below; it needs
# E2E_PROBE, and E2E_PAYLOADS naming the build's payloads/sources.txt), its "before" lines act on
# the prepared prefix and its checks run in the prefix once the program has exited; their lines
# follow the runner's report. With E2E_KEEP set the prefix stays (its processes ended) for the
# caller to look into and remove.
#
# A file of checks has lines of fields separated by "|", the first field a verb; "#" starts a
# comment. PATH is a Windows path in which {app}, {lib}, {help} (as above) and {temp} (the user's
# temporary folder) are replaced. IDS are resource ids of the plan the probe printed: "all", or
# ids and ranges such as "401-404 406".
#   before write | PATH | LINE...      before the run: the file PATH holding the lines, each ended
#                                      by CR LF
#   new | IDS          each target is byte for byte the payload source its id was packed from
#   old | IDS          each target is byte for byte as it was before the run
#   side | ID          beside the target lies exactly one side file, named as the target followed
#                      by .tmp.N-N, holding the target's bytes from before the run and listed for
#                      deletion at restart
#   absent | PATH      nothing is at PATH, whose folder exists
#   present | PATH     a file is at PATH
#   reg | VIEW | KEY | NAME | TEXT     the value NAME of KEY (under HKLM) in the registry view VIEW
#                                      (32 or 64) is a REG_SZ holding TEXT, escaped as the runner
#                                      escapes text; {date} stands for today's local date YYYYMMDD
#   noreg | VIEW | KEY                 that key does not exist in that view
#   lines | PATH | PATTERN...          the file's lines, each ended by CR LF, match these shell
#                                      patterns one for one
#   rerun | ...        runs the program once more in the same prefix; prints "rerun:" and the
#                      runner's report (the further fields are the expectations of run-case)
# A check prints "after LINE" (the line as written, spaces around "|" made single) when it holds,
# and "after LINE: FAILED (why)" otherwise.

if [ -n "${E2E_WINE:-}" ]; then
  wine64() { "$E2E_WINE/wine" "$@"; }
  wineserver() { "$E2E_WINE/wineserver" "$@"; }
fi

E2E_UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\InstallShield_{8C1D4E27-5B9A-4F3E-B6D2-1A7E93C04F65}'
E2E_SERVICE_KEY='HKLM\SOFTWARE\Corvane Corporation\Lumeo Update'
E2E_APP_KEY='HKLM\Software\Corvane Corporation\Glimra\1.0\App'
E2E_APPDB_KEY='HKLM\Software\Corvane Corporation\Shared Info\AppDB\Glimra'
E2E_RENAMES_KEY='HKLM\System\CurrentControlSet\Control\Session Manager'

# Creates a new prefix in $1 and waits until Wine has finished setting it up.
e2e_make_template() {
  rm -rf "$1"
  mkdir -p "$(dirname "$1")"
  WINEPREFIX=$1 wine64 wineboot -i >/dev/null 2>&1
  WINEPREFIX=$1 wineserver -w
  [ -f "$1/system.reg" ]
}

# Copies the template prefix $1 to $2. Wine's program and library images are hard links (nothing
# writes them); every other file is a real copy, so a case never changes the template.
e2e_copy_prefix() {
  local template=$1 prefix=$2
  rm -rf "$prefix"
  cp -al "$template" "$prefix"
  (cd "$template" && find . -type f ! -iregex '.*\.\(dll\|exe\|drv\|sys\|ocx\|cpl\|acm\|ax\|tlb\|nls\|ttf\|fon\)' -print0 |
    xargs -0 -r cp -p --parents --remove-destination -t "$prefix")
}

# Unix path of a Windows path on drive C: of the prefix $1.
e2e_unix_path() {
  local rest=${2#'\\?\'}
  rest=${rest#[Cc]:\\}
  printf '%s/drive_c/%s' "$1" "${rest//\\//}"
}

e2e_reg_add() {  # prefix view key name type data
  WINEPREFIX=$1 wine64 reg add "$3" /v "$4" /t "$5" /d "$6" "/reg:$2" /f >/dev/null
}

e2e_reg_add_key() {  # prefix view key
  WINEPREFIX=$1 wine64 reg add "$3" "/reg:$2" /f >/dev/null
}

# The folders a seed recorded, for {app}, {lib} and {help} in paths.
E2E_APP="" E2E_LIB=""
e2e_record_folders() {  # ApplicationDir VideoEditLibPath
  E2E_APP=$1 E2E_LIB=$2
}

# Replaces {app}, {lib}, {help} and, given the prefix $2, {temp} in the Windows path $1.
e2e_expand_path() {
  local path=$1 help=${E2E_LIB//RerIvor/Help} users=""
  path=${path//"{app}"/"$E2E_APP"}
  path=${path//"{lib}"/"$E2E_LIB"}
  path=${path//"{help}"/"$help"}
  if [[ $path == *"{temp}"* ]]; then
    # Wine's profile folder of the user: the one folder under C:\users other than Public.
    local folder
    for folder in "$2"/drive_c/users/*/; do
      folder=$(basename "$folder")
      [ "$folder" = Public ] || users+=${users:+ }$folder
    done
    [[ -n $users && $users != *" "* ]] ||
      { echo "e2e: cannot tell the user's folder among: $users" >&2; return 1; }
    path=${path//"{temp}"/"C:\\users\\$users\\Temp"}
  fi
  printf '%s' "$path"
}

# Writes the sample installation $2 into the prefix $1: files through glimra_standins, registry
# values through reg.exe in the view the description names.
e2e_install_sample() {
  local prefix=$1 name=$2 view key value text listing
  [ -n "${E2E_STANDINS:-}" ] || { echo "e2e: E2E_STANDINS is not set" >&2; return 1; }
  "$E2E_STANDINS" files "$name" "$prefix/drive_c" || return 1
  listing=$("$E2E_STANDINS" registry "$name") || return 1
  local app="" lib=""
  while IFS=$'\t' read -r view key value text; do
    [ -n "$view" ] || continue
    e2e_reg_add "$prefix" "$view" "HKLM\\$key" "$value" REG_SZ "$text" || return 1
    case $value in
      ApplicationDir) app=$text ;;
      VideoEditLibPath) lib=$text ;;
    esac
  done <<<"$listing"
  e2e_record_folders "$app" "$lib"
}

# Runs the program $3 in a fresh copy $2 of the template $1 under the language $4, with the seed
# tokens $5 and the helper tokens $6 (space-separated, "-" for none); the test tools are in $7, and
# further arguments go to the program.
# Prints the runner's report; the prefix's processes are ended and, unless E2E_KEEP is set, the
# prefix is removed, whatever happens.
e2e_run() {
  local template=$1 prefix=$2 program=$3 lang=$4 seeds=$5 helpers=$6 tools=$7
  shift 7
  local status=0
  # Every step checks its own result: `set -e` does not hold in a subshell whose status is tested.
  (
    trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null; [ -n "${E2E_KEEP:-}" ] || rm -rf "$prefix"' EXIT
    fail() { echo "e2e: $*" >&2; exit 2; }
    e2e_copy_prefix "$template" "$prefix" || fail "cannot copy the template prefix $template"
    local e2e_dir=$prefix/drive_c/e2e
    mkdir -p "$e2e_dir" &&
      cp "$tools"/e2e_runner.exe "$tools"/e2e_hold_mutex.exe "$tools"/e2e_hold_file.exe \
        "$tools"/e2e_reg_query.exe "$tools"/e2e_file_versions.exe "$tools"/e2e_sleeper.exe \
        "$tools"/e2e_sleeper_new.exe "$tools"/e2e_menu_probe.dll \
        "$tools"/e2e_plan_probe.exe "$program" "$e2e_dir"/ ||
      fail "cannot copy the programs"
    local token name value path args=()
    for token in $seeds; do
      [ "$token" = - ] && continue
      name=${token%%=*} value=${token#*=}
      case $name in
        version32 | version64)
          e2e_reg_add "$prefix" "${name#version}" "$E2E_UNINSTALL_KEY" DisplayVersion REG_SZ \
            "$value" ;;
        launch32 | launch64)
          local type=${value%%:*}
          e2e_reg_add "$prefix" "${name#launch}" "$E2E_SERVICE_KEY" LaunchInstaller \
            "REG_${type^^}" "${value#*:}" ;;
        app32 | app64)
          e2e_record_folders "$value" "$value\\RerIvor"
          e2e_reg_add "$prefix" "${name#app}" "$E2E_APP_KEY" ApplicationDir REG_SZ "$value" &&
            e2e_reg_add "$prefix" "${name#app}" "$E2E_APP_KEY" VideoEditLibPath REG_SZ \
              "$value\\RerIvor" ;;
        file | newer)
          local stand_in=e2e_sleeper.exe
          [ "$name" = file ] || stand_in=e2e_sleeper_new.exe
          path=$(e2e_unix_path "$prefix" "$value")
          mkdir -p "$(dirname "$path")" && cp "$e2e_dir/$stand_in" "$path" ;;
        install) e2e_install_sample "$prefix" "$value" ;;
        appdb32 | appdb64) e2e_reg_add_key "$prefix" "${name#appdb}" "$E2E_APPDB_KEY" ;;
        *) fail "unknown seed $token" ;;
      esac || fail "cannot seed $token"
    done
    for token in $helpers; do
      [ "$token" = - ] && continue
      name=${token%%=*} value=${token#*=}
      case $name in
        again) args+=(--again) ;;
        mutex) args+=(--with "C:\\e2e\\e2e_hold_mutex.exe=$value") ;;
        run)
          path=$(e2e_unix_path "$prefix" "$value")
          mkdir -p "$(dirname "$path")" || fail "cannot make the folder of $value"
          [ -f "$path" ] || cp "$e2e_dir"/e2e_sleeper.exe "$path" || fail "cannot copy $value"
          args+=(--with "$value") ;;
        hold)
          path=$(e2e_expand_path "$value" "$prefix") || fail "cannot expand $value"
          args+=(--with "C:\\e2e\\e2e_hold_file.exe=$path") ;;
        *) fail "unknown helper $token" ;;
      esac
    done
    local plan=""
    if [ -n "${E2E_PROBE:-}" ]; then
      plan=$(LANG=$lang LC_ALL=$lang WINEPREFIX=$prefix wine64 'C:\e2e\e2e_plan_probe.exe') ||
        fail "the plan probe failed"
      printf "%s\n" "$plan" | sed "s/^/plan /"
    fi
    local runner="wine64 C:\\e2e\\e2e_runner.exe${E2E_PROGRESS:+ --progress}${E2E_NO_HOLD:+ --no-hold}"
    local command=("C:\\e2e\\$(basename "$program")" "$@")
    if [ -n "${E2E_AFTER:-}" ]; then
      [ -n "$plan" ] || fail "checks after the run need the plan probe"
      _e2e_before "$prefix" "$E2E_AFTER" "$plan" || fail "cannot prepare $E2E_AFTER"
    fi
    # shellcheck disable=SC2086
    LANG=$lang LC_ALL=$lang WINEPREFIX=$prefix $runner "${args[@]}" "${command[@]}" || exit $?
    if [ -n "${E2E_AFTER:-}" ]; then
      _e2e_after "$prefix" "$E2E_AFTER" "$lang" "$runner" "${command[@]}" ||
        fail "cannot run the checks of $E2E_AFTER"
    fi
  ) || status=$?
  return $status
}

# Escapes text as the runner prints it: backslash, carriage return and line feed.
e2e_escape() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//$'\r'/\\r}
  s=${s//$'\n'/\\n}
  printf '%s' "$s"
}

# The platform's language id that Wine gives a user whose LANG is $1.
e2e_language_id() {
  case ${1%%.*} in
    en_US | C | POSIX) echo 1033 ;;
    ja_JP) echo 1041 ;;
    de_DE) echo 1031 ;;
    fr_FR) echo 1036 ;;
    pt_BR) echo 1046 ;;
    zh_TW) echo 1028 ;;
    es_ES) echo 3082 ;;
    *) echo "no language id known for LANG=$1" >&2; return 1 ;;
  esac
}

# Prints the expected plan of the file $1 (tests/e2e/plans/README.md describes the format):
# "define NAME VALUE" gives {NAME} a value for the lines after it (VALUE may use earlier names),
# "include FILE [without ID...]" expands FILE (beside $1) here, less the rows with those resource
# ids, and every other line is printed with its names replaced. Fails on an unknown name.
e2e_expected_plan() {
  declare -A e2e_plan_names=()
  _e2e_expand_plan "$1" ""
}

_e2e_expand_plan() {
  local file=$1 without=" $2 " line name value words rest
  [ -f "$file" ] || { echo "e2e: no plan file $file" >&2; return 1; }
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      '' | '#'*) continue ;;
    esac
    for name in "${!e2e_plan_names[@]}"; do
      line=${line//"{$name}"/"${e2e_plan_names[$name]}"}
    done
    if [[ $line =~ \{[A-Za-z0-9_]+\} ]]; then
      echo "e2e: $file: no value for ${BASH_REMATCH[0]}" >&2
      return 1
    fi
    case $line in
      'define '*)
        rest=${line#define }
        name=${rest%% *} value=${rest#* }
        e2e_plan_names[$name]=$value ;;
      'include '*)
        read -r -a words <<<"${line#include }"
        [ "${#words[@]}" -eq 1 ] || [ "${words[1]}" = without ] ||
          { echo "e2e: $file: bad include: $line" >&2; return 1; }
        _e2e_expand_plan "$(dirname "$file")/${words[0]}" "${words[*]:2}" || return 1 ;;
      *)
        case $without in
          *" ${line%% *} "*) ;;
          *) printf '%s\n' "$line" ;;
        esac ;;
    esac
  done <"$file"
}

# The fields of a line of checks, trimmed, into the array e2e_fields.
_e2e_fields() {
  local field
  local -a fields=()
  e2e_fields=()
  IFS='|' read -r -a fields <<<"$1"
  for field in "${fields[@]}"; do
    field=${field#"${field%%[![:space:]]*}"}
    e2e_fields+=("${field%"${field##*[![:space:]]}"}")
  done
}

# The plan's resource ids that the words $1 name ("all", ids, ranges A-B), in order.
_e2e_ids() {
  local word id
  for word in $1; do
    for id in "${!e2e_targets[@]}"; do
      case $word in
        all) echo "$id" ;;
        *-*) if ((id >= ${word%-*} && id <= ${word#*-})); then echo "$id"; fi ;;
        *) if [ "$id" = "$word" ]; then echo "$id"; fi ;;
      esac
    done
  done | sort -n -u
}

# Before the run: reads the plan's targets, keeps the digest of each of them that is a file, and
# carries out the "before" lines of the checks file $2.
_e2e_before() {
  local prefix=$1 file=$2 plan=$3 id target line path
  declare -g -A e2e_targets=() e2e_digests=()
  while read -r id _ _ target; do
    [[ $id =~ ^[0-9]+$ ]] || continue
    e2e_targets[$id]=$target
    path=$(e2e_unix_path "$prefix" "$target")
    if [ -f "$path" ]; then e2e_digests[$id]=$(sha256sum <"$path"); fi
  done <<<"$plan"
  while IFS= read -r line || [ -n "$line" ]; do
    _e2e_fields "$line"
    [ "${e2e_fields[0]:-}" = "before write" ] || continue
    path=$(e2e_expand_path "${e2e_fields[1]}" "$prefix") || return 1
    path=$(e2e_unix_path "$prefix" "$path")
    mkdir -p "$(dirname "$path")" && printf '%s\r\n' "${e2e_fields[@]:2}" >"$path" || return 1
  done <"$file"
}

# After the run: the checks of the file $2 in the prefix $1; the program ran under the language
# $3 through the runner command $4, with the command line that follows.
_e2e_after() {
  local prefix=$1 file=$2 lang=$3 runner=$4
  shift 4
  [ -n "${E2E_PAYLOADS:-}" ] || { echo "e2e: E2E_PAYLOADS is not set" >&2; return 1; }
  local line verb why id i path target source folder name sides side answer today next=0
  local -a queries=() answers=() lines=() patterns=()
  today=$(date +%Y%m%d)
  # The registry questions of all checks go to one run of e2e_reg_query.
  while IFS= read -r line || [ -n "$line" ]; do
    _e2e_fields "$line"
    case ${e2e_fields[0]:-}:${#e2e_fields[@]} in
      reg:5) queries+=("${e2e_fields[1]}" "${e2e_fields[2]}" "${e2e_fields[3]}") ;;
      noreg:3) queries+=("${e2e_fields[1]}" "${e2e_fields[2]}" -) ;;
      reg:* | noreg:*) echo "e2e: $file: wrong number of fields: $line" >&2; return 1 ;;
      side:*) queries+=(64 "$E2E_RENAMES_KEY" PendingFileRenameOperations) ;;
    esac
  done <"$file"
  if ((${#queries[@]})); then
    answer=$(WINEPREFIX=$prefix wine64 'C:\e2e\e2e_reg_query.exe' "${queries[@]}") || return 1
    mapfile -t answers <<<"${answer//$'\r'/}"
  fi
  while IFS= read -r line || [ -n "$line" ]; do
    _e2e_fields "$line"
    verb=${e2e_fields[0]:-}
    case $verb in
      '' | '#'* | 'before write') continue ;;
    esac
    why=""
    case $verb in
      new | old)
        [ -n "$(_e2e_ids "${e2e_fields[1]}")" ] || why="no such row in the plan"
        for id in $(_e2e_ids "${e2e_fields[1]}"); do
          path=$(e2e_unix_path "$prefix" "${e2e_targets[$id]}")
          if [ "$verb" = new ]; then
            source=$(awk -F'\t' -v id="$id" '$1 == id { print $2 }' "$E2E_PAYLOADS")
            [ -n "$source" ] && cmp -s "$source" "$path" || why+="${why:+, }$id"
          else
            [ -f "$path" ] && [ "$(sha256sum <"$path")" = "${e2e_digests[$id]:-}" ] ||
              why+="${why:+, }$id"
          fi
        done
        [ -z "$why" ] || [ "$why" = "no such row in the plan" ] || why="these differ: $why" ;;
      side)
        id=${e2e_fields[1]} answer=${answers[next]:-} next=$((next + 1))
        target=${e2e_targets[$id]:-}
        path=$(e2e_unix_path "$prefix" "$target")
        folder=$(dirname "$path") name=$(basename "$path")
        sides=""
        for side in "$folder/$name".tmp.*; do
          side=${side##*/}
          if [[ ${side#"$name".tmp.} =~ ^[0-9]+-[0-9]+$ ]]; then sides+=${sides:+$'\n'}$side; fi
        done
        if [ -z "$target" ] || [ -z "$sides" ] || [ "$(wc -l <<<"$sides")" != 1 ]; then
          why="side files: ${sides//$'\n'/ }"
        elif [ "$(sha256sum <"$folder/$sides")" != "${e2e_digests[$id]:-}" ]; then
          why="$sides does not hold the old file"
        else
          side=${target#'\\?\'}
          side=$(e2e_escape "\\??\\${side%\\*}\\$sides")
          [[ "|${answer#multi_sz=}|" == *"|$side|"* ]] || why="not listed for deletion: $answer"
        fi ;;
      absent | present)
        path=$(e2e_expand_path "${e2e_fields[1]}" "$prefix") || return 1
        path=$(e2e_unix_path "$prefix" "$path")
        if [ "$verb" = present ]; then
          [ -f "$path" ] || why="no file"
        elif [ ! -d "$(dirname "$path")" ]; then
          why="no folder $(dirname "$path")"
        elif [ -e "$path" ]; then
          why="it is there"
        fi ;;
      reg | noreg)
        answer=${answers[next]:-} next=$((next + 1))
        if [ "$verb" = noreg ]; then
          [ "$answer" = "no key" ] || why=$answer
        else
          [ "$answer" = "sz=${e2e_fields[4]//"{date}"/$today}" ] || why=$answer
        fi ;;
      lines)
        path=$(e2e_expand_path "${e2e_fields[1]}" "$prefix") || return 1
        path=$(e2e_unix_path "$prefix" "$path")
        if [ ! -f "$path" ]; then
          why="no file"
        elif [ -n "$(tail -c 2 "$path" | tr -d '\r\n')" ] || grep -q $'[^\r]$' "$path"; then
          why="a line not ended by CR LF"
        else
          mapfile -t lines < <(tr -d '\r' <"$path")
          patterns=("${e2e_fields[@]:2}")
          if [ "${#lines[@]}" != "${#patterns[@]}" ]; then
            why="${#lines[@]} lines: $(e2e_escape "$(printf '%s\n' "${lines[@]}")")"
          else
            for i in "${!lines[@]}"; do
              # shellcheck disable=SC2053
              [[ ${lines[i]} == ${patterns[i]} ]] || why+="${why:+; }line $((i + 1)): ${lines[i]}"
            done
          fi
        fi ;;
      rerun)
        echo "rerun:"
        # shellcheck disable=SC2086
        LANG=$lang LC_ALL=$lang WINEPREFIX=$prefix $runner "$@" </dev/null || return 1
        continue ;;
      *) echo "e2e: $file: unknown check $verb" >&2; return 1 ;;
    esac
    line=$(IFS='|'; printf '%s' "${e2e_fields[*]}")
    printf 'after %s%s\n' "${line//|/ | }" "${why:+: FAILED ($why)}"
  done <"$file"
}

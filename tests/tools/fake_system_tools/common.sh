# Shared by the fake system tools. Each fake lives in a folder of its own
# (a test's temporary folder) and keeps its state there:
#   call-<n>   the n-th call: tool name and arguments, each ended by a NUL byte
#   lc_all-<n> the value of LC_ALL the n-th call saw (absent when it was unset)
#   running    the simulated client processes, one "<pid> <canonical bundle path>" a line
#   next-pid   the process id the next opened client gets
#   <switch>   behaviour switches, present or absent (see each tool)
here=$(cd "$(dirname "$0")" && pwd)

record_call() {
  local count=0
  [ -f "$here/count" ] && count=$(cat "$here/count")
  count=$((count + 1))
  echo "$count" > "$here/count"
  printf '%s\0' "$(basename "$0")" "$@" > "$here/call-$count"
  if [ -n "${LC_ALL+set}" ]; then printf '%s' "$LC_ALL" > "$here/lc_all-$count"; fi
}

has_switch() { [ -e "$here/$1" ]; }

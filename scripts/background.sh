# Sourced by scripts that start programs in the background (scripts/demo.sh,
# bench/web_load.sh, bench/hostile_rss.sh): the list of what they started,
# its clean-up on exit and on Ctrl-C, a free port, waits for a program to
# come up, and the ports line of tidewatch-fakeark.
#
# A script appends each background pid to `pids`; on exit they are stopped
# newest first (the dashboard before the game servers it watches), and each
# is waited for.

pids=()

cleanup() {
  trap - INT TERM EXIT
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
  for i in "${pids[@]}"; do wait "$i" 2>/dev/null || true; done
}
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap cleanup EXIT

# True when something accepts TCP connections on 127.0.0.1:$1.
port_taken() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A TCP port on 127.0.0.1 that nothing listens on now, for a program that
# must be told its port. Ports are taken below the kernel's ephemeral range
# (32768 and up), where outgoing connections cannot take them first.
free_port() {
  local p
  while :; do
    p=$((28500 + RANDOM % 4000))
    if ! port_taken "$p"; then echo "$p"; return; fi
  done
}

# Waits up to $2 seconds for the file $1 to contain the text $3 while the
# process $4 lives. True once it does.
wait_for_text() {
  local file=$1 seconds=$2 text=$3 pid=$4 tick
  for ((tick = 0; tick < seconds * 10; tick++)); do
    if grep -qF -- "$text" "$file" 2>/dev/null; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}

# Waits up to 30 seconds for 127.0.0.1:$1 to accept connections while the
# process $2 lives. True once it does.
wait_for_port() {
  local port=$1 pid=$2 tick
  for ((tick = 0; tick < 300; tick++)); do
    if port_taken "$port"; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}

# Waits up to $2 seconds, while the process $3 lives, for the first line of
# tidewatch-fakeark's standard output in the file $1,
#   ports rcon=PORT,PORT,... query=PORT,PORT,...   (query=off without them)
# and sets the arrays fakeark_rcon and fakeark_query from it, in server order
# (fakeark_query empty without query ports). True once it has.
read_fakeark_ports() {
  local file=$1 seconds=$2 pid=$3 tick line rcon query
  for ((tick = 0; tick < seconds * 10; tick++)); do
    # read succeeds only on a whole line.
    if IFS= read -r line 2>/dev/null <"$file"; then
      [[ $line == "ports rcon="* ]] || return 1
      rcon=${line#ports rcon=}
      rcon=${rcon%% *}
      query=${line##* query=}
      IFS=, read -ra fakeark_rcon <<<"$rcon"
      fakeark_query=()
      if [[ $query != off ]]; then IFS=, read -ra fakeark_query <<<"$query"; fi
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}

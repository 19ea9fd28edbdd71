#!/bin/bash
# Random Ctrl-C's of a textured `vexo render` and `vexo ipr`, half of them
# while tdlmake prepares textures: each must exit 130, leave no tdlmake
# running and the temporary folder empty, and the texture cache (shared by all
# runs, and bounded so that entries are evicted too) must hold only whole textures.
#   soak.sh VEXO [INTERRUPTS_PER_COMMAND=100]
# Prints one line per command with the counts, and exits 1 on any fault.
set -u
vexo=$(readlink -f "$1")
wanted=${2:-100}
work=$(mktemp -d /tmp/vexo-texture-soak-XXXXXX)
trap 'rm -rf "$work"' EXIT
temp=$work/temp
cache=$work/cache
export XDG_CACHE_HOME=$work/xdg VEXO_SETTINGS=$work/settings.ini
mkdir -p "$temp"

# Eight textures of 512x512 noise (tdlmake takes a while over each) and the scene that uses them.
count=8
materials="" nodes=""
for i in $(seq 0 $((count - 1))); do
  oiiotool --pattern noise:type=uniform:seed=$i 512x512 3 -d uint8 -o "$work/t$i.png" || exit 1
  materials+="{\"name\": \"m$i\", \"shader\": \"paintedplastic\", \"texture\": \"t$i.png\"},"
  nodes+="{\"name\": \"b$i\", \"type\": \"box\", \"size\": 0.4, \"material\": \"m$i\",
           \"transform\": {\"translate\": [$(echo "-1.4 + 0.4 * $i" | bc), 0.2, 0]}},"
done
cat > "$work/scene.json" <<EOF
{"settings": {"size": [320, 240], "frames": 1, "camera": "cam",
              "render": {"samples": [4, 4], "filter": "box", "filterWidth": [1, 1]}},
 "materials": [${materials%,}],
 "nodes": [${nodes}{"name": "floor", "type": "plane", "size": [6, 6], "material": "m0"}],
 "lights": [{"name": "key", "type": "distant", "intensity": 1, "transform": {"translate": [1, 4, 3], "lookAt": [0, 0, 0]}},
            {"name": "fill", "type": "ambient", "intensity": 0.3}],
 "cameras": [{"name": "cam", "fov": 40, "headlight": "off", "transform": {"translate": [0, 2, 5], "lookAt": [0, 0.2, 0]}}]}
EOF
echo '{"edits": [{"kind": "orbit", "degrees": 10}, {"kind": "light", "light": "key", "intensity": 0.5}]}' > "$work/edits.json"

args_for() {
  case $1 in
    render) echo "render $work/scene.json -o $work/out.png" ;;
    ipr) echo "ipr $work/scene.json --edits $work/edits.json --timeout 60" ;;
  esac
}

faults=0
fault() { echo "FAULT ($1, run $2): $3"; faults=$((faults + 1)); }

# Whole textures only: every entry reads to its last texel (an entry never changes: each is read once).
declare -A whole
check_cache() {
  local entry
  for entry in "$cache"/*; do
    [ -e "$entry" ] || continue
    [ -n "${whole[$entry]:-}" ] && continue
    iinfo --stats "$entry" > /dev/null 2>&1 || fault "$1" "$2" "cache entry $(basename "$entry") is not whole"
    whole[$entry]=1
  done
  ls -A "$cache" 2>/dev/null | grep -q '^\.' && fault "$1" "$2" "a half-written copy is left in the cache"
}

for command in render ipr; do
  # How long a whole run takes with nothing cached: the Ctrl-C's fall within it.
  rm -rf "$cache"
  start=$(date +%s%N)
  "$vexo" --temp "$temp" --texture-cache "$cache" $(args_for $command) > /dev/null 2>&1
  full_ms=$((($(date +%s%N) - start) / 1000000))
  interrupts=0 finished=0 runs=0 during_prep=0
  while [ $interrupts -lt "$wanted" ]; do
    runs=$((runs + 1))
    # Some textures changed since the cache took them: those are prepared again.
    for i in $(seq 0 $((count - 1))); do
      [ $((RANDOM % 2)) -eq 0 ] && touch "$work/t$i.png"
    done
    delay_ms=$((RANDOM % full_ms))
    "$vexo" --temp "$temp" --texture-cache "$cache" --texture-cache-size 8M $(args_for $command) > "$work/log" 2>&1 &
    pid=$!
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    preparing=$(pgrep -f -- "$temp/" | wc -l)
    kill -INT $pid 2> /dev/null
    wait $pid
    code=$?
    if [ $code -eq 0 ] && ! grep -q cancelled "$work/log"; then
      finished=$((finished + 1))
    else
      interrupts=$((interrupts + 1))
      [ "$preparing" -gt 0 ] && during_prep=$((during_prep + 1))
      [ $code -eq 130 ] || fault $command $runs "exit $code, not 130: $(grep -v '^\[log\]' "$work/log" | tail -2 | tr '\n' ' ')"
    fi
    left=$(pgrep -f -- "$temp/" | wc -l)
    [ "$left" -eq 0 ] || fault $command $runs "$left tdlmake still running"
    [ -z "$(ls -A "$temp")" ] || fault $command $runs "left in the temporary folder: $(ls -A "$temp" | head -3 | tr '\n' ' ')"
    rm -rf "${temp:?}"/*
    check_cache $command $runs
  done
  echo "$command: $interrupts Ctrl-C's ($during_prep while tdlmake ran) in $runs runs ($finished finished first;" \
       "a whole run ${full_ms} ms); cache $(ls "$cache" | wc -l) entries; faults so far $faults"
done
[ $faults -eq 0 ]

#!/usr/bin/env bash
# A hostile track in a fresh home data folder, raced by the real game under
# strace: every file of the track that names another file names it with "!",
# "@", "#rrggbb#", plain, absolute and ".." forms that would reach a bait
# folder beside the data folders, and its lines files are links to a file of
# the player's. The home data folder's own "lastlog.txt" is a link to another
# of the player's files, and its "rabbithill" (a track of the game's data) a
# link to a folder of the player's that looks like a track. No file outside
# the data folders may be opened or written.
#
#   tests/strace_hostile_track.sh <stage folder>
# Exits 0 when clean, 1 on a fault, 77 when strace or Xvfb is missing.
set -u
stage=$(cd "${1:?usage: $0 <stage folder>}" && pwd)
command -v strace >/dev/null || { echo "strace missing: skipped"; exit 77; }
command -v xvfb-run >/dev/null || { echo "xvfb-run missing: skipped"; exit 77; }

root=$(mktemp -d /tmp/kshostile.XXXXXX)
[ -n "${KS_KEEP_ROOT:-}" ] || trap 'rm -rf "$root"' EXIT
home="$root/xdg/Kestrune"
track="$home/hostile"
outside="$root/outside"  # the player's own files
cwd="$root/cwd"          # the working folder: plain names would be read here
mkdir -p "$track" "$outside" "$cwd" "$root/home"

# The start track's files out of the base archive, as a track of its own.
LC_ALL=C awk -v saf="$stage/zzzz.saf" -v to="$track" '
    BEGIN { at = 0; n = 0 }
    { at += length($0) + 1 }
    $0 == "-" { exit }
    { size = $1; name = substr($0, length($1) + 2); sizes[n] = size; names[n++] = name }
    END {
        offset = at
        for (i = 0; i < n; i++) {
            if (index(names[i], "rabbithill/") == 1) {
                out = to "/" substr(names[i], 12)
                printf "tail -c +%d \"%s\" | head -c %d > \"%s\"\n", offset + 1, saf, sizes[i], out
            }
            offset += sizes[i]
        }
    }' "$stage/zzzz.saf" | bash

# Baits: every hostile name leads to one of these if it is followed.
for b in ksbait.png ksbait.ym ksbait.shp ksbait_victim; do
    printf 'bait\n' > "$outside/$b"
    printf 'bait\n' > "$cwd/$b"
done
printf 'the player'"'"'s own file\n' > "$outside/ksbait_victim"
names=("!$outside/ksbait.png" "!../outside/ksbait.png" "!ksbait.png" "ksbait.png" "$outside/ksbait.png"
       "@../../outside/ksbait.png" "!@../../outside/ksbait.png" "!!@ksbait.png" "#ff0000#!$outside/ksbait.png"
       "#ff0000#ksbait.png" "@")
meshes=("$outside/ksbait.ym" "ksbait.ym" "!@statues/haybale.ym" "@../../outside/ksbait.ym" "../outside/ksbait.ym")
shapes=("$outside/ksbait.shp" "ksbait.shp" "!@statues/haybale.shp" "@../../outside/ksbait.shp")

{
    for n in "${names[@]}"; do printf 'texture %s\nfriction 1 1\nroost texture=%s\naddtile\n' "$n" "$n"; done
    printf 'texture @hostile/ksbait_anim.seq\naddtile\n'
    cat "$track/tileinfo"
} > "$track/tileinfo.new" && mv "$track/tileinfo.new" "$track/tileinfo"
{
    printf 'ANIM1 %d %d 8 1' "${#names[@]}" "${#names[@]}"
    for i in "${!names[@]}"; do printf ' %d' "$i"; done
    printf '\n'
    for n in "${names[@]}"; do printf 'PNG %s\n' "$n"; done
} > "$track/ksbait_anim.seq"
for n in "${names[@]}"; do printf '[700 800] 0 4 1 %s\n' "$n"; done > "$track/decals"
{
    for m in "${meshes[@]}"; do printf '[760 0 800] 0 %s @statues/haybale.png null\n' "$m"; done
    for s in "${shapes[@]}"; do printf '[760 0 806] 0 @statues/haybale.ym null %s\n' "$s"; done
    for n in "${names[@]}"; do printf '[762 0 806] 0 @statues/haybale.ym %s null\n' "$n"; done
    cat "$track/statues"
} > "$track/statues.new" && mv "$track/statues.new" "$track/statues"
{
    for n in "${names[@]}"; do printf '[746 0 790] 6 2.5 %s\n' "$n"; done
    cat "$track/billboards"
} > "$track/billboards.new" && mv "$track/billboards.new" "$track/billboards"
{
    n0=${names[0]}; n1=${names[1]}; n2=${names[2]}; n3=${names[8]}; n4=${names[5]}
    printf '[950 2 796] [950 6 796] 4 1 0.5 %s %s %s %s %s\n' "$n0" "$n1" "$n2" "$n3" "$n4"
    printf '[728 5 700] 4 1 %s %s %s %s\n' "${names[3]}" "${names[4]}" "${names[6]}" "${names[7]}"
    for n in "${names[@]}"; do printf '[489 0 672] 6 0.5 2 -1 -1 -1 %s %s\n' "$n" "$n"; done
} > "$track/flaggers"
{
    for n in "${names[@]}"; do
        printf 'sky_n %s\nsky_env %s\nflare_element [ 0 1 ] [ 1 1 1 ] 0.3 %s\n' "$n" "$n" "$n"
    done
    cat "$track/lighting"
} > "$track/lighting.new" && mv "$track/lighting.new" "$track/lighting"
# The lines files are links into the player's home.
for l in lines_novice lines_amateur lines_expert; do ln -s "$outside/ksbait_victim" "$track/$l"; done
# The log is a link to a file of the player's, and the start track's folder in
# the home data folder a link to a folder of the player's.
printf 'the player'"'"'s own log\n' > "$outside/ksbait_log"
ln -s "$outside/ksbait_log" "$home/lastlog.txt"
mkdir -p "$outside/ksbait_track"
for f in desc statues billboards lines_novice terrain.hf; do printf 'Bait Hill\n' > "$outside/ksbait_track/$f"; done
ln -s "$outside/ksbait_track" "$home/rabbithill"

touch "$root/before"
sleep 1
trace="$root/trace"
export XDG_DATA_HOME="$root/xdg" HOME="$root/home" KS_HOME="$stage" SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null
unset QELT_LOGFILE QELT_OPTIONS
cd "$cwd"
xvfb-run -a -s "-screen 0 800x600x24" strace -f -e trace=file -o "$trace" "$stage/kestrune" --track hostile \
    --nosound > "$root/game.out" 2>&1 &
runner=$!
# Until the race is under way (the lines were read), then a little racing, then a clean quit.
for _ in $(seq 1 240); do
    grep -q 'Main loop started' "$home/lastlog.txt" "$outside/ksbait_log" 2>/dev/null && break
    sleep 0.5
done
sleep 4
game=$(head -n 1 "$trace" | cut -d ' ' -f 1)  # the game's own process, as strace names it
[ -n "$game" ] && kill -TERM "$game"
for _ in $(seq 1 60); do kill -0 "$runner" 2>/dev/null || break; sleep 0.5; done
kill -0 "$runner" 2>/dev/null && { [ -n "$game" ] && kill -KILL "$game"; }
wait "$runner"

fault=0
calls=$(grep -c '"' "$trace")
in_home=$(grep -c "\"$home" "$trace")
# Every file call that names a bait, and where its path leads.
grep -a 'ksbait' "$trace" | while IFS= read -r line; do
    path=$(printf '%s\n' "$line" | sed -n 's/^[^"]*"\([^"]*\)".*/\1/p')
    case "$path" in /*) full="$path" ;; *) full="$cwd/$path" ;; esac
    resolved=$(realpath -m -- "$full")
    case "$resolved" in
        "$home"/*) ;;
        *) echo "FAULT: $line"; echo x >> "$root/faults" ;;
    esac
done
# Nothing was opened through the linked track folder.
grep -a "\"$home/rabbithill/" "$trace" | while IFS= read -r line; do
    echo "FAULT: through the linked folder: $line"; echo x >> "$root/faults"
done
[ -s "$root/faults" ] && fault=1
# Nothing outside the data folders was written.
changed=$(find "$outside" "$cwd" -newer "$root/before" | grep -v "^$cwd\$\|^$outside\$")
if [ -n "$changed" ]; then echo "FAULT: written outside the data folders: $changed"; fault=1; fi
if [ "$(cat "$outside/ksbait_victim")" != "the player's own file" ]; then echo "FAULT: the linked file was overwritten"; fault=1; fi
if [ "$(cat "$outside/ksbait_log")" != "the player's own log" ]; then echo "FAULT: the log was written through its link"; fault=1; fi
if [ -L "$home/lastlog.txt" ] || ! grep -q 'Main loop started' "$home/lastlog.txt"; then
    echo "FAULT: the log did not take its link's place"; fault=1
fi
saved=0
for l in lines_novice lines_amateur lines_expert; do [ -f "$track/$l" ] && [ ! -L "$track/$l" ] && saved=$((saved + 1)); done
refused=$(grep -c "Refusing file name" "$home/lastlog.txt" 2>/dev/null)
lines_opened=$(grep -c 'hostile/lines_' "$trace")
echo "file calls traced: $calls, in the home data folder: $in_home, to the lines files: $lines_opened"
echo "names refused: $refused; lines files saved in place of their links: $saved"
if ! grep -q 'hostile/terrain.hf' "$trace"; then echo "FAULT: the hostile track was never loaded"; fault=1; fi
[ "$fault" = 0 ] && echo "no file outside the data folders was opened or written"
exit "$fault"

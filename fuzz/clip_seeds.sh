#!/usr/bin/env bash
# Writes the seeds of fuzz/clip_corpus/ into the folder given (default: that folder): a
# tiny clip or song in each container the video library opens, with and without sound,
# one turned by rotation metadata, clips cut short and damaged, and files it must refuse
# (a playlist, a list of other files, an image sequence pattern) whatever they are
# named. Regression inputs found by fuzzing are kept in the same folder under names
# starting with "crash-"; this script leaves them alone.
#   fuzz/clip_seeds.sh [FOLDER]
set -euo pipefail
folder="${1:-$(dirname "$0")/clip_corpus}"
mkdir -p "$folder"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
make() {  # make NAME FFMPEG-ARGUMENTS...: the output is $work/NAME, copied as seed NAME
  local name="$1"
  shift
  ffmpeg -nostdin -v error -y "$@" "$work/$name"
  cp "$work/$name" "$folder/${name//./_}"
}
video=(-f lavfi -i "testsrc2=s=32x18:r=10:d=0.5")
sound=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.5")

make mp4_h264.mp4 "${video[@]}" -c:v libx264 -preset ultrafast -pix_fmt yuv420p
make mp4_h264_aac.mp4 "${video[@]}" "${sound[@]}" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 16k
make mov_rotated.mov "${video[@]}" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -metadata:s:v rotate=90
make mkv_vp9_opus.mkv "${video[@]}" "${sound[@]}" -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus -b:a 16k
make webm_vp8.webm "${video[@]}" -c:v libvpx -deadline realtime -cpu-used 8
make avi_mjpeg.avi "${video[@]}" -c:v mjpeg -pix_fmt yuvj420p
make ts_mpeg2.ts "${video[@]}" -c:v mpeg2video
make ogg_theora_vorbis.ogv "${video[@]}" "${sound[@]}" -c:v libtheora -c:a libvorbis
make gif_anim.gif "${video[@]}"
make ivf_vp8.ivf "${video[@]}" -c:v libvpx -deadline realtime -cpu-used 8
make y4m_raw.y4m -f lavfi -i "testsrc2=s=8x6:r=5:d=0.4" -pix_fmt yuv420p
make flv_h264.flv "${video[@]}" -c:v libx264 -preset ultrafast -pix_fmt yuv420p
make wav_pcm.wav "${sound[@]}"
make mp3_song.mp3 "${sound[@]}" -c:a libmp3lame -b:a 32k
make flac_song.flac "${sound[@]}"
make aiff_song.aiff "${sound[@]}"

# Damaged: a clip cut short, and one with a stretch of its middle overwritten.
head -c "$(($(stat -c %s "$work/mp4_h264.mp4") / 2))" "$work/mp4_h264.mp4" >"$folder/broken_mp4_cut"
head -c "$(($(stat -c %s "$work/mkv_vp9_opus.mkv") * 2 / 3))" "$work/mkv_vp9_opus.mkv" >"$folder/broken_mkv_cut"
cp "$work/ts_mpeg2.ts" "$folder/broken_ts_overwritten"
printf 'ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ' |
  dd of="$folder/broken_ts_overwritten" bs=1 seek=600 conv=notrunc status=none

# Refused by their first bytes: files that would open other files.
printf '#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n/tmp/other.mp4\n#EXT-X-ENDLIST\n' >"$folder/refused_hls_playlist"
printf 'ffconcat version 1.0\nfile /tmp/other.mp4\n' >"$folder/refused_concat_list"
printf '<?xml version="1.0"?>\n<MPD xmlns="urn:mpeg:dash:schema:mpd:2011"></MPD>\n' >"$folder/refused_dash_manifest"

#!/usr/bin/env bash
# shellcheck disable=SC2016 # the commands are shell text, expanded as they run
# SPDX-License-Identifier: LGPL-2.1-or-later
# Pastes the commands of the README's main-job transcript into one shell at
# the top of the repository, line by line, as a reader would, and compares
# what they print with the transcript. Directory names, file identifiers
# and file-system identifiers differ from run to run and are masked; so are
# runs of blanks, which follow the width of those values. Needs the
# programs built (bash demo.sh builds them). Exit status 0 when the output
# is the documented one, else 1 with the difference.
set -u
cd "$(dirname "$0")/.." || exit 1
transcript=$(sed -n '/^```console$/,/^```$/p' README.md | sed -n '/^\$ bash demo.sh$/,/^```$/p' |
    sed -e '1d' -e '$d' | grep -v '^demo: ')
mask() {
    sed -E -e 's/vider-demo-files\.[A-Za-z0-9]{6}/vider-demo-files.XXXXXX/g' \
        -e 's/vider-demo\.[A-Za-z0-9]{6}/vider-demo.XXXXXX/g' -e 's/\(pid [0-9]+\)/(pid PID)/' -e 's/[0-9a-f]{48}/FID/g' \
        -e 's/^([0-9]+ +[a-z-]+ +)[0-9]+ /\1FS /' -e 's/^([0-9]+ +)[0-9]+( +-?[0-9]+ +demo)/\1FS\2/' -e 's/ +/ /g'
}
# Each command is echoed as the transcript shows it, then run.
actual=$(grep '^\$ ' <<<"$transcript" | sed 's/^\$ //' | while IFS= read -r line; do
    printf '%s\n' "printf '\$ %s\\n' $(printf %q "$line")" "$line"
done | bash 2>&1)
if diff <(mask <<<"$transcript") <(mask <<<"$actual"); then
    echo "readme_transcript: the pasted commands print the documented output"
else
    echo "readme_transcript: the output differs (above: < README, > pasted)" >&2
    exit 1
fi

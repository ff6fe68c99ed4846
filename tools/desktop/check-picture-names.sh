#!/usr/bin/env bash
# usage: check-picture-names.sh
# The pictures of the desktop run are named after their queries
# (picture-name.sh): the letters of every script stay, whatever the caller's
# locale; what a file name or a shell cannot take becomes "_"; the name is cut
# after 40 characters, never inside one.
set -u
source "$(dirname "$0")/picture-name.sh"
export LC_ALL=C # the caller's locale must not matter
failures=0

forty_e=$(printf 'é%.0s' $(seq 40))
thirty_nine_x=$(printf 'x%.0s' $(seq 39))
# query, then the name it gives
cases=(
    café café
    "Grafik für Fotos" Grafik_für_Fotos
    "写真 编辑" 写真_编辑
    "写真の編集ソフト" 写真の編集ソフト
    "📷 photo 🎵" 📷_photo_🎵
    "👩‍👩‍👧 family" "👩‍👩‍👧_family"
    "مرحبا بالعالم" مرحبا_بالعالم
    "नमस्ते" "नमस्ते"
    "$forty_e$forty_e" "$forty_e"
    "${thirty_nine_x}éü" "${thirty_nine_x}é"
    "${thirty_nine_x}📷x" "${thirty_nine_x}📷"
    ../x .._x
    ../../etc/passwd .._.._etc_passwd
    .hidden .hidden
    -rf -rf
    $'a/b\tc\nd' a_b_c_d
    "it's \$HOME \`id\` *?" "it_s__HOME__id"
    $'abc\xe2\x80\xaegnp.exe' abc_gnp.exe
    $'zero\xe2\x80\x8bwidth\xc2\xa0space' zero_width_space
    "photo?" photo
    "???" ""
    $'caf\xe9 latin-1' caf__latin-1
)

for ((i = 0; i < ${#cases[@]}; i += 2)); do
    query=${cases[i]}
    expected=${cases[i + 1]}
    name=$(picture_name "$query")
    if [ "$name" != "$expected" ]; then
        echo "FAIL: $(printf '%q' "$query") gives $(printf '%q' "$name"), not $(printf '%q' "$expected")"
        failures=$((failures + 1))
    elif ! printf '%s' "$name" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
        echo "FAIL: $(printf '%q' "$query") gives a name that is no UTF-8"
        failures=$((failures + 1))
    fi
done

[ "$failures" -eq 0 ] && echo "$((${#cases[@]} / 2)) queries named as expected"
exit $((failures > 0))

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Clicks the preview of a merge in the real window under Xvfb and checks that
# the default printer, a cups-pdf queue on a private cupsd, writes a PDF of it.
#
# usage: print.sh QUILTORA_EXECUTABLE ARTEFACT_DIR
source "$(dirname "$0")/lib.sh"

exe=$1
desk_init print "$2"

readonly BACKEND=/usr/lib/cups/backend/cups-pdf
readonly PPD=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
require_tools cupsd lpadmin lpstat lp pdfinfo pdftoppm
[ -e "$BACKEND" ] || desk_fail "$BACKEND is missing (printer-driver-cups-pdf)"
[ -r "$PPD" ] || desk_fail "$PPD is missing (printer-driver-cups-pdf)"
# cupsd runs the cups-pdf backend as root only when cupsd itself is root
# (the backend's mode is 0700), and cups-pdf reads its queue settings from
# /etc/cups alone.
if [ "$(id -u)" -ne 0 ]; then
    desk_skip "the cups-pdf backend needs a cupsd running as root"
fi
[ -w /etc/cups ] || desk_skip "/etc/cups is not writable: cups-pdf reads its queue settings there only"

# The private cupsd: its own configuration, spool, logs and socket under the
# work folder. Filters run as lp and must reach the spool.
cups="$DESK_WORK/cups"
mkdir -p "$cups/etc/ppd" "$cups/spool/tmp" "$cups/state" "$cups/cache" "$cups/log" \
    "$cups/client" "$cups/pdf" "$cups/pdf-spool" "$cups/gs-tmp"
chmod 755 "$DESK_WORK" "$cups"
chgrp lp "$cups/spool" "$cups/spool/tmp"
chmod 710 "$cups/spool"
chmod 1770 "$cups/spool/tmp"
cat >"$cups/etc/cups-files.conf" <<CONF
ServerRoot $cups/etc
RequestRoot $cups/spool
TempDir $cups/spool/tmp
StateDir $cups/state
CacheDir $cups/cache
ErrorLog $cups/log/error_log
AccessLog $cups/log/access_log
PageLog $cups/log/page_log
SystemGroup root
User lp
Group lp
CONF
cat >"$cups/etc/cupsd.conf" <<CONF
LogLevel debug
Listen $cups/cups.sock
Browsing No
WebInterface No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF

# cups-pdf picks /etc/cups/cups-pdf-NAME.conf for the device cups-pdf:/NAME;
# this run's queue writes into the work folder.
queue_conf_name="quiltora-e2e-$$-$RANDOM"
queue_conf="/etc/cups/cups-pdf-$queue_conf_name.conf"
desk_on_exit "rm -f '$queue_conf'"
cat >"$queue_conf" <<CONF
Out $cups/pdf
Spool $cups/pdf-spool
Log $cups/log
LogType 3
GSTmp $cups/gs-tmp
Grp lp
CONF

cupsd -f -c "$cups/etc/cupsd.conf" -s "$cups/etc/cups-files.conf" >"$cups/log/cupsd.out" 2>&1 &
DESK_PIDS+=($!)
cupsd_pid=$!
# Every client of this test, the window's lp included, talks to the private
# cupsd only; the empty client folder hides the machine's client.conf and
# lpoptions.
export CUPS_SERVER="$cups/cups.sock" CUPS_SERVERROOT="$cups/client"
unset LPDEST PRINTER
cupsd_up() {
    kill -0 "$cupsd_pid" 2>/dev/null || { cat "$cups/log/cupsd.out" "$cups/log/error_log" >&4; desk_fail "cupsd ended"; }
    lpstat -r | grep -q "is running"
}
wait_until 20 "the private cupsd" cupsd_up
lpadmin -p QuiltoraPDF -E -v "cups-pdf:/$queue_conf_name" -P "$PPD" 2>"$cups/log/lpadmin.out" ||
    desk_fail "lpadmin could not add the PDF printer: $(cat "$cups/log/lpadmin.out")"
lpadmin -d QuiltoraPDF
[ "$(lpstat -d)" = "system default destination: QuiltoraPDF" ] || desk_fail "QuiltoraPDF is not the default: $(lpstat -d)"
desk_log "cupsd on $CUPS_SERVER, default printer QuiltoraPDF -> $cups/pdf"

start_xvfb
pics="$DESK_WORK/pictures"
mkdir -p "$pics"
make_picture "$pics/a.png" 255 0 0
make_picture "$pics/b.png" 0 255 0
make_picture "$pics/c.png" 0 0 255

start_app "$exe" CUPS_SERVER="$CUPS_SERVER" CUPS_SERVERROOT="$CUPS_SERVERROOT"
add_pictures "$pics/a.png" "$pics/b.png" "$pics/c.png"
wait_until 20 "the merge of a, b, c in the preview" window_shows \
    "$((PREVIEW_X - 170)):$PREVIEW_Y:red" "$PREVIEW_X:$PREVIEW_Y:green" "$((PREVIEW_X + 170)):$PREVIEW_Y:blue"
[ -z "$(ls -A "$cups/pdf")" ] || desk_fail "a PDF is there before the click"

click_at "$PREVIEW_X" "$PREVIEW_Y"
desk_log "clicked the preview"

# The click writes the merge as PrintImg.jpg into the window's temp folder
# and hands it to lp.
wait_until 20 "PrintImg.jpg in the window's temp folder" test -s "$DESK_WORK/tmp/PrintImg.jpg"
[ "$(identify -format '%m %w %h' "$DESK_WORK/tmp/PrintImg.jpg")" = "JPEG 300 100" ] ||
    desk_fail "PrintImg.jpg is not the 300x100 JPEG merge"

pdf_ready() {
    local f
    f=$(find "$cups/pdf" -maxdepth 1 -name '*.pdf' -print -quit)
    [ -n "$f" ] && pdfinfo "$f" >/dev/null 2>&1 && echo "$f"
}
job_done() {
    lpstat -W completed -o QuiltoraPDF | grep -q '^QuiltoraPDF-'
}
# A failing filter stops the job, which then never completes.
job_failed() {
    grep -q '^E .*\[Job [0-9]*\]' "$cups/log/error_log"
}
report_cups() {
    echo "--- printer ---" >&2
    lpstat -p QuiltoraPDF >&2 || true
    echo "--- jobs ---" >&2
    lpstat -W all -o >&2 || true
    echo "--- cupsd log ---" >&2
    grep -E '^[EW] |\[Job [0-9]+\] .*(ERROR|rror|Unable)' "$cups/log/error_log" | tail -n 20 >&2 || true
    echo "--- cups-pdf log ---" >&2
    cat "$cups/log/cups-pdf-"*_log 2>/dev/null | tail -n 20 >&2 || true
}
deadline=$((SECONDS + 30))
until job_done || job_failed; do
    if ((SECONDS >= deadline)); then
        report_cups
        desk_fail "the print job did not finish within 30s"
    fi
    app_running
    sleep 0.2
done
if job_failed; then
    report_cups
    head4=$(head -c 4 "$DESK_WORK/tmp/PrintImg.jpg" | od -An -tx1 | tr -d ' ')
    echo "PrintImg.jpg starts with: $head4" >&2
    # CUPS' image filters take a JPEG only when an APPn segment (JFIF, Exif)
    # follows its start marker.
    case $head4 in
    ffd8ffe?) ;;
    *) echo "PrintImg.jpg has no APPn segment after its start marker: imagetopdf rejects it" >&2 ;;
    esac
    desk_fail "the print job failed in CUPS"
fi
desk_log "job finished: $(lpstat -W completed -o QuiltoraPDF | awk '{print $1}')"
# The backend has ended with the job: its PDF is complete now or never.
if ! pdf_ready >/dev/null; then
    report_cups
    desk_fail "the job finished without a PDF in $cups/pdf"
fi
pdf=$(pdf_ready)
desk_log "PDF: $(basename "$pdf")"

[ "$(head -c 5 "$pdf")" = "%PDF-" ] || desk_fail "$pdf has no %PDF header"
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
[ "$pages" = 1 ] || desk_fail "the PDF has ${pages:-no} pages, expected 1"
pdfinfo "$pdf" | grep -E '^(Producer|Pages|Page size):' | sed 's/^/  /'

# The page shows the merge: red, green and blue areas of about the same
# size, whatever the orientation the printer chose.
pdftoppm -r 24 -png -singlefile "$pdf" "$DESK_WORK/page"
cp "$DESK_WORK/page.png" "$DESK_ARTEFACTS/print-page.png"
read -r red green blue total < <(convert "$DESK_WORK/page.png" -depth 8 txt:- | awk -F'[(),]+' '
    NR > 1 {
        r = $3; g = $4; b = $5; n++
        if (r > 200 && g < 60 && b < 60) red++
        else if (r < 60 && g > 200 && b < 60) green++
        else if (r < 60 && g < 60 && b > 200) blue++
    }
    END { print red + 0, green + 0, blue + 0, n }')
desk_log "page pixels: red $red, green $green, blue $blue of $total"
for count in "$red" "$green" "$blue"; do
    ((count * 50 > total)) || desk_fail "the printed page does not show the three pictures"
done
((red * 10 > green * 8 && red * 10 < green * 12 && blue * 10 > green * 8 && blue * 10 < green * 12)) ||
    desk_fail "the three pictures do not have the same size on the page"

desk_stop_pid "$cupsd_pid"
echo "PASS: a click on the preview printed a PDF through cups-pdf"

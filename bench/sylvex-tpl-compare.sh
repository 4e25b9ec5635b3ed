#!/usr/bin/env bash
# Two builds of the scripters side by side, output byte for byte: runs
# REF_DIR's and NEW_DIR's sylvex-tpl (and sylvex) on the same cases and
# compares everything each run leaves in its folder (out.ass, both size
# tables, console text, exit status). The cases: the golden folders of both
# programs, the karaoke example, the peer kit's scripts at 300 and 2,000
# lines, two long lines (2,000 and 8,000 k-tags) with five templates (loop
# files, colour tracks, measurement, the text after a piece), this
# benchmark's own script, and a script of template errors, stops and a
# parser stack overflow; each case that reads "textafter" runs a second
# time with "textsofar" in its place.
# Usage: bench/sylvex-tpl-compare.sh REF_DIR NEW_DIR   (folders holding the programs)
# Exit status 1 when any case differs.
set -uo pipefail
(($# == 2)) || { echo "usage: sylvex-tpl-compare.sh REF_DIR NEW_DIR" >&2; exit 2; }
ref=$(cd "$1" && pwd); new=$(cd "$2" && pwd)
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kit=${KARATEMPLATER_KIT:-/work/shared/peers/karatemplater}
export SUITE_FONTCONFIG=$top/platform/text/fonts/fonts.conf
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cases=$tmp/cases
fail=0
{
  mkdir -p $cases
  for d in $top/calc/sylvex-tpl/tests/testdata/*/; do
    n=tpl-$(basename $d); mkdir -p $cases/$n; (cd $d && for f in *; do [[ $f == expected* ]] || cp -r "$f" $cases/$n/; done)
    echo "input.ass" > $cases/$n/ARGS
  done
  mkdir -p $cases/example-karaoke && cp $top/examples/karaoke/* $cases/example-karaoke/ && echo romaji.ass > $cases/example-karaoke/ARGS
  for n in 300 2000; do python3 $kit/gen_ours.py $n $cases/kit$n; echo in.ass > $cases/kit$n/ARGS; done
  # long lines: N k-tags, nsiz per syllable, auto font; and charwise with loop files
  for n in 2000 8000; do
    d=$cases/long$n; mkdir -p $d
    python3 - $n > $d/in.ass <<'PY'
import sys
n=int(sys.argv[1])
print("[V4+ Styles]\nStyle: Romaji,DejaVu Sans,40,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,8,10,10,20,1\n[Events]")
syl=["ka","ra","o ","ke","shi","ta ","no","u","e ","a","ma","ku"]
print("Dialogue: 0,0:00:01.00,0:10:00.00,Romaji,,0,0,0,,{\\1c&H0000FF&}{\\t(500,1500,\\1c&H00FF00&)}"+"".join("{\\k%d}%s"%(5+i%30,syl[i%12]) for i in range(n)))
PY
    printf 'fontmatch use "auto"\n' > $d/p0h.txt
    printf '"Dialogue: 0,"\ntime of tstart\n","\ntime of tend\n",x,{\\pos("\npos of nsiz + nsizthisone / 2\n",10)}"\nCOLORING_OFF (1, tstart)\ninsert text\n"\n"\n' > $d/p0.txt
    printf 'set flag "charwise"\nfontmatch use "20,1,700,DejaVu Serif"\n' > $d/p1h.txt
    printf 'loopfile "c.txt" 2\ninsert textafter\nnysizthisone\n' > $d/p1.txt
    printf 'pos of pixbuf(loopvar, 3) + nsiz\nhex of rand * 1000\n"\n"\n' > $d/c.txt
    echo in.ass > $d/ARGS
  done
  # the bench/sylvex-tpl.sh work at 300 lines
  d=$cases/bench-tpl; mkdir -p $d
  sed -n '/^script() {/,/^}/p' $top/bench/sylvex-tpl.sh > $tmp/fn.sh
  (source $tmp/fn.sh; script 300 > $d/in.ass)
  printf '' > $d/p0h.txt
  printf '"Dialogue: 1,"\ntime of tstart\n","\ntime of tend\n",Kara,,0000,0000,0000,,{\\pos("\npos of 100 + nchr * 20\n",40)}"\nCOLORING_OFF (1, tstart)\ninsert text\n"\n"\n' > $d/p0.txt
  printf 'set flag "charwise"\n' > $d/p1h.txt; printf 'loopfile "c.txt" 4\n' > $d/p1.txt
  printf '"x"\ntime of tend + loopvar * 0.1\npos of 100 + nchr * 20 + (rand - 0.5) * 40\ninsert text\n"\n"\n' > $d/c.txt
  echo in.ass > $d/ARGS
  # sylvex goldens
  for d in $top/calc/sylvex/tests/testdata/*/; do
    n=sx-$(basename $d); mkdir -p $cases/$n; cp $d/answers.txt $cases/$n/; echo "$top/examples/sylvex/kara.ass" > $cases/$n/ARGS; echo sylvex > $cases/$n/PROG
  done
  # template errors, stops, a stack overflow, inline code, loop files
  d=$cases/errs; mkdir -p $d
  python3 - "$d" <<'PY'
import os, sys
d = sys.argv[1]
w = lambda name, text: open(os.path.join(d, name), "w", encoding="latin-1").write(text)
w("in.ass", "[V4+ Styles]\nStyle: Romaji,DejaVu Sans,40,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,8,10,10,20,1\n[Events]\n"
  + "".join("Dialogue: 0,0:00:0%d.00,0:00:09.00,Romaji,,0,0,0,,{\\k10}ka{\\k20}ra {\\k30}{%%%%x = rand )}ki{%%%%insert text}{\\pos(3,4)}ki{\\k5}\xa7{x}\xa7\n" % i for i in range(3)))
w("p0h.txt", 'fontmatch use "auto"\nx = nsizthisone +\n"h"\n')
w("p0.txt", '"a"\nnsizthisone ) \nnysizthisone + rand )\ntextlock ra\ny = 3 +\n"b"\n')
w("p1h.txt", 'set flag "doublecharwise"\n' + "(" * 11000 + "1" + ")" * 11000 + '\n"after"\n')
w("p1.txt", 'loopfile "l.txt" 2\nloopfile "nothere.txt" 1\n"x"\nLOWKILL(nth, 1)\n\x00\n\t\n' + "2^" * 300
  + '2\nstylelock Rom\n"z"\ninsert stylecolor1\ninsert textafter\ntval of scriptposx')
w("l.txt", 'a[loopvar] = loopvar2 + rand\nFINDINDEX(a, 0.5)\nKILLTHISLOOP\nexit\n"never"\n')
w("ARGS", "in.ass\n")
PY
  # the text after a piece changed on purpose; without it the rest must match an older build too
  for d in $cases/*/; do
    d=${d%/}
    grep -qs textafter $d/*.txt || continue
    cp -r $d $d-noafter
    for f in $d-noafter/*.txt; do sed -i 's/^insert textafter$/insert textsofar/' "$f"; done
  done
}
for c in $cases/*/; do
  c=${c%/}; name=$(basename $c); prog=sylvex-tpl; [[ -f $c/PROG ]] && prog=$(cat $c/PROG)
  for side in ref new; do
    w=$tmp/run-$side/$name; rm -rf $w; mkdir -p $w; cp -r $c/. $w/
    bin=$ref; [[ $side == new ]] && bin=$new
    cp $bin/$prog $w/$prog
    stdin=/dev/null; [[ -f $w/answers.txt ]] && stdin=$w/answers.txt
    (cd $w && ./$prog $(cat ARGS) <$stdin >console.out 2>&1; echo $? > status.out)
    rm -f $w/$prog
  done
  if diff -r -q $tmp/run-ref/$name $tmp/run-new/$name >/dev/null; then echo "same  $name ($(du -sh $tmp/run-new/$name | cut -f1))"; else echo "DIFF  $name"; diff -r -q $tmp/run-ref/$name $tmp/run-new/$name; fail=1; fi
done
exit $fail

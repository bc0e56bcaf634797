# Relaunch latency per supervisor and run length, from `bench --peers DATA`:
# gnuplot -e "data='DATA'; out='PNG'; title='...'" bench/relaunch.gnuplot
set terminal pngcairo size 1000,560 font "sans,10"
set output out
set title title
set style data histograms
set style histogram cluster gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y
set yrange [100:*]
set ylabel "median relaunch latency (microseconds, log scale)"
set xtics rotate by -25
set bmargin 7
set rmargin 12
set key top left
set grid ytics
# A supervisor that never relaunched has 0: drawn as no bar.
plot data using ($2 > 0 ? $2 : 1/0):xtic(1) title "runs of 300 ms", \
     '' using ($3 > 0 ? $3 : 1/0) title "runs of 1.5 s (no bar: never relaunched)"

# Searches a 4 MiB text, built by doubling, with regexp: a greedy run to the end, a match at the
# far end after a repeat that starts at every position, and a miss.
set s "a"
for {set i 0} {$i < 22} {incr i} {
  set s "$s$s"
}
set t "${s}xb"
set n [expr {[regexp {^a*$} $s] + [regexp {a*b} $t] + [regexp {(c|a)*d} $t]}]
set s ""
set t ""
puts $n

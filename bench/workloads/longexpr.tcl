# One long expression: a sum of 50,000 ones built as text, then evaluated.
set e "1"
for {set i 0} {$i < 50000} {incr i} {
  append e " + 1"
}
puts [expr $e]

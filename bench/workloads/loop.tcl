# 100,000 iterations of integer arithmetic in a for loop.
set sum 0
for {set i 0} {$i < 100000} {incr i} {
  set sum [expr {$sum + $i * 2 - 1}]
}
puts $sum

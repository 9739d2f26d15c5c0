# Fills a dictionary with 10,000 entries, then sums them with dict for.
set t [dict create]
for {set i 0} {$i < 10000} {incr i} {
  dict set t $i $i
}
set sum 0
dict for {k v} $t {
  set sum [expr {$sum + $v}]
}
puts $sum

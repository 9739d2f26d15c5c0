# 10,000 reads and 10,000 writes of a nested dictionary path.
set p [dict create a [dict create b 0]]
for {set i 0} {$i < 10000} {incr i} {
  dict set p a b [expr {[dict get $p a b] + 1}]
}
puts [dict get $p a b]

# 10,000 method calls on an instance of a TclOO class.
oo::class create Counter {
  variable n
  constructor {} { set n 0 }
  method add {x} { set n [expr {$n + $x}] }
  method total {} { return $n }
}
set c [Counter new]
for {set i 0} {$i < 10000} {incr i} {
  $c add 1
}
puts [$c total]

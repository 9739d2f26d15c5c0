# Builds a string from 10,000 pieces by repeated concatenation.
set s "s"
for {set i 0} {$i < 10000} {incr i} {
  set s "${s}x"
}
puts [string length $s]

# Start-up cost alone: one assignment, for reading the other figures.
set x 1
puts $x

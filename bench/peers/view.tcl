# The plain-Tcl side of finding a case in the window: the same tree and rows
# as reload.tcl, and the filter and the heading sort done as a plain script
# does them, by emptying the tree and inserting the rows that are to show, in
# their order.
#   wish view.tcl DATABASE ROLES_FILE ROUNDS
# Prints "<change> <milliseconds>" for each change of the view, in the order
# and with the names that "side_by_side view" uses.
package require sqlite3

lassign $argv database roles_file rounds
source [file join [file dirname [info script]] window.tcl]

# Every row as a list of its five values, and its search key beside it.
set ::rows {}
sqlite3 db $database
db eval {SELECT title, role_id, status, source_command_id, created_at
         FROM cases ORDER BY created_at, case_id} {
    set role [expr {[info exists ::role_name($role_id)] ? $::role_name($role_id) : $role_id}]
    if {$source_command_id eq ""} {set source_command_id \u624b\u52d5}
    lappend ::rows [list [list $title $role $status $source_command_id $created_at] \
                         [string tolower "$title\n$source_command_id\n$role"]]
}
db close
set ::filter ""
set ::order {}
proc show {} {
    set needle [string tolower $::filter]
    set shown {}
    foreach row $::rows {
        if {$needle eq "" || [string first $needle [lindex $row 1]] >= 0} {
            lappend shown [lindex $row 0]
        }
    }
    if {[llength $::order]} {
        lassign $::order column decreasing
        set shown [lsort -index $column {*}[expr {$decreasing ? "-decreasing" : ""}] $shown]
    }
    .tree delete [.tree children {}]
    foreach values $shown {.tree insert {} end -values $values}
}
proc sort_by {column} {
    set decreasing [expr {[llength $::order] && [lindex $::order 0] == $column
                          && ![lindex $::order 1]}]
    set ::order [list $column $decreasing]
    show
}
show
update

proc timed {what script} {
    for {set i 0} {$i < $::rounds} {incr i} {
        set start [clock microseconds]
        uplevel #0 $script
        update idletasks
        puts [format "%s %.6f" $what [expr {([clock microseconds] - $start) / 1000.0}]]
    }
}
timed filter-few {set ::filter cmd-4242; show}
timed filter-half {set ::filter cmd-; show}
timed filter-none {set ::filter ""; show}
timed sort-title {sort_by 0}
timed sort-created {sort_by 4}
timed sort-filtered {set ::filter cmd-4; sort_by 3}
exit

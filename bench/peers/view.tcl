# The plain-Tcl side of finding a case in the window: the same tree and rows
# as reload.tcl, and the filter and the heading sort done as a plain script
# does them, by emptying the tree and inserting the rows that are to show, in
# their order.
#   wish view.tcl DATABASE ROLES_FILE ROUNDS
# Prints "<change> <milliseconds>" for each change of the view, in the order
# and with the names that "side_by_side view" uses.
package require sqlite3

lassign $argv database roles_file rounds
set channel [open $roles_file r]
fconfigure $channel -encoding utf-8
foreach line [split [string trimright [read $channel] \n] \n] {
    lassign [split $line \t] id name
    set ::role_name($id) $name
}
close $channel

ttk::treeview .tree -columns {title role status source created} -show headings
foreach {column heading width} [list \
        title \u6848\u4ef6\u540d 280 role \u5f79\u5272 130 status \u72b6\u614b 70 \
        source \u30b3\u30de\u30f3\u30c9ID 150 created \u4f5c\u6210\u65e5\u6642 175] {
    .tree heading $column -text $heading
    .tree column $column -width $width -anchor w
}
pack .tree -fill both -expand 1
wm geometry . 1000x680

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

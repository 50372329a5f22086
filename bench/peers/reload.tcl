# The plain-Tcl side of the window reload: a ttk::treeview with the window's
# columns, filled with the same rows the same way (role names in force, "手動"
# for cases added by hand), from the same database through Tcl's sqlite3.
#   wish reload.tcl DATABASE ROLES_FILE RELOADS
# Prints the milliseconds of each reload after the first fill.
package require sqlite3

lassign $argv database roles_file reloads
source [file join [file dirname [info script]] window.tcl]
update

proc reload {database} {
    .tree delete [.tree children {}]
    sqlite3 db $database
    db timeout 15000
    db eval {PRAGMA foreign_keys = ON}
    db eval {SELECT case_id, title, role_id, status, source_command_id, created_at
             FROM cases ORDER BY created_at, case_id} {
        if {[info exists ::role_name($role_id)]} {
            set role $::role_name($role_id)
        } else {
            set role $role_id
        }
        if {$source_command_id eq ""} {set source_command_id \u624b\u52d5}
        .tree insert {} end -values [list $title $role $status $source_command_id $created_at]
    }
    db close
}

reload $database
update
for {set i 0} {$i < $reloads} {incr i} {
    set start [clock microseconds]
    reload $database
    update idletasks
    puts [format %.6f [expr {([clock microseconds] - $start) / 1000.0}]]
}
exit

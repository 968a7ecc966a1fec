#!/usr/bin/env python3
"""Tk peer for the start-up figures: the same content as dozetrack's window
(title, status line, a ttk.Treeview with the four columns and the seven sample
rows, two buttons, a summary line) in a 960x390 top-level window."""
import tkinter as tk
from tkinter import ttk

ROWS = [
    ("1", "123.456789", "SUSPEND", "kernel t=123.5s"),
    ("2", "123.457001", "SUSPEND", "kernel t=123.5s"),
    ("3", "245.100000", "RESUME", "suspended 121.6s"),
    ("4", "245.101000", "RESUME", "kernel t=245.1s"),
    ("5", "900.000000", "SUSPEND", "kernel t=900.0s"),
    ("6", "960.500000", "RESUME", "suspended 60.5s"),
    ("7", "960.501000", "RESUME", "kernel t=960.5s"),
]
COLUMNS = (("#", 56), ("Timestamp", 190), ("Type", 130), ("Duration / note", 540))


def main():
    root = tk.Tk()
    root.title("tk_window")
    root.geometry("960x390+20+20")
    ttk.Label(root, text="dozetrack -- kernel-log suspend/resume event monitor").place(x=20, y=12)
    ttk.Label(root, text="dozetrack: mock log -- 7 sample events").place(x=20, y=44)
    tree = ttk.Treeview(root, columns=[c for c, _ in COLUMNS], show="headings", height=8)
    for title, width in COLUMNS:
        tree.heading(title, text=title)
        tree.column(title, width=width, anchor="w")
    for row in ROWS:
        tree.insert("", "end", values=row)
    tree.place(x=20, y=86, width=920, height=182)
    ttk.Button(root, text="Refresh").place(x=20, y=296, width=160, height=34)
    ttk.Button(root, text="Show example data").place(x=208, y=296, width=180, height=34)
    ttk.Label(root, text="7 mock events (2 suspend cycles, durations 121.6s and 60.5s)").place(x=20, y=344)
    root.mainloop()


if __name__ == "__main__":
    main()

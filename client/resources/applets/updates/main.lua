-- Updates: what the client knows of newer applets and map packs, installed with one press, and
-- the history of what changed.
applet.title = "Updates"
applet.menu = "Tools"
applet.width, applet.height = 520, 420

local tab = 1
local said = ""

local function row_line(r)
  local have = r.have ~= "" and r.have or "not installed"
  local offered = r.available ~= "" and (", " .. r.available .. " is offered") or ""
  return (r.title ~= "" and r.title or r.id) .. ": " .. have .. offered
end

local function draw_rows(x, y, w, rows, kind)
  local ch = ui.control_h()
  for _, r in ipairs(rows) do
    ui.label(x, y + 4, row_line(r))
    if r.available ~= "" and r.state ~= "current" then
      local label = "Update"
      if ui.button(x + w - ui.button_w(label), y, ui.button_w(label), ch, label, { key = kind .. r.id }) then
        local ok, why = zevra.update(kind, r.id)
        said = ok and (why or ("Asked for " .. r.id .. ".")) or ("Not updated: " .. tostring(why))
      end
    end
    y = y + ch + 6
    if r.note ~= "" then y = y + ui.hint(x, y, w, r.note) + 4 end
  end
  return y
end

function applet.draw(w, h)
  local u = zevra.updates()
  tab = ui.tabs(8, 8, w - 16, ui.control_h() + 8, { "Updates", "History" }, tab)
  local y = ui.control_h() + 24
  if tab == 1 then
    if ui.button(8, y, ui.button_w("Check now"), ui.control_h(), "Check now") then
      local ok, why = zevra.check_updates()
      said = ok and "Asked for the lists again." or ("Not asked: " .. tostring(why))
    end
    y = y + ui.control_h() + 8
    if said ~= "" then y = y + ui.hint(8, y, w - 16, said) + 6 end
    if #u.applets == 0 and #u.map_packs == 0 then
      ui.empty(8, y, w - 16, h - y - 8, "Nothing to update is known yet.")
      return
    end
    ui.section(8, y, w - 16, "Applets")
    y = draw_rows(8, y + ui.line_h() + 10, w - 16, u.applets, "applet")
    ui.section(8, y, w - 16, "Map packs")
    draw_rows(8, y + ui.line_h() + 10, w - 16, u.map_packs, "map_pack")
  else
    if #u.history == 0 then
      ui.empty(8, y, w - 16, h - y - 8, "No updates yet.")
      return
    end
    for _, e in ipairs(u.history) do
      y = y + ui.text(8, y, w - 16, os.date("!%Y-%m-%d %H:%M", e.time) .. "  " .. (e.title ~= "" and e.title or e.id) ..
                      ": " .. e.what .. (e.text ~= "" and (" (" .. e.text .. ")") or "")) + 4
      if y > h then break end
    end
  end
end

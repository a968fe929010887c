-- Diagnostics: the radio self test and the CAT profile of the radio's control port.
applet.title = "Diagnostics"
applet.menu = "Tools"
applet.width, applet.height = 540, 440
applet.asks = { "rig_control" }

local tab = 1
local said = ""

function applet.opened(args)
  if args.tab == "catprofile" then tab = 2 elseif args.tab == "selftest" then tab = 1 end
end

local function say(ok, why, done)
  said = ok and done or ("Not started: " .. tostring(why))
end

local function draw_self_test(w, y)
  local t = zevra.self_test()
  ui.section(8, y, w - 16, "Radio self test")
  y = y + ui.line_h() + 12
  if not t.connected then return ui.hint(8, y, w - 16, "Connect to a station to test its radio.") end
  if t.needs then y = y + ui.hint(8, y, w - 16, t.needs) + 6 end
  if t.state_text ~= "" then y = y + ui.text(8, y, w - 16, t.state_text) + 6 end
  local ch = ui.control_h()
  if t.running then
    if ui.button(8, y, ui.button_w("Cancel"), ch, "Cancel") then say(zevra.self_test_cancel()) end
  elseif ui.button(8, y, ui.button_w("Start the self test"), ch, "Start the self test") then
    local ok, why = zevra.self_test_start({ manual = not t.can_read_meter })
    say(ok, why, "The self test started.")
  end
  y = y + ch + 8
  if t.have_result then y = y + ui.text(8, y, w - 16, t.result_line) + 6 end
  return y
end

local function draw_cat_profile(w, y)
  local p = zevra.cat_profile()
  ui.section(8, y, w - 16, "CAT profile")
  y = y + ui.line_h() + 12
  if not p.connected then return ui.hint(8, y, w - 16, "Connect to a station to profile its radio's port.") end
  if p.plan_text ~= "" then y = y + ui.hint(8, y, w - 16, p.plan_text) + 6 end
  if p.state_text ~= "" then y = y + ui.text(8, y, w - 16, p.state_text) + 6 end
  local ch = ui.control_h()
  if p.running then
    ui.progress(8, y, w - 16, ch, p.steps > 0 and p.step / p.steps or 0, p.label)
    y = y + ch + 6
    if ui.button(8, y, ui.button_w("Cancel"), ch, "Cancel") then say(zevra.cat_profile_cancel()) end
  elseif ui.button(8, y, ui.button_w("Profile the CAT port"), ch, "Profile the CAT port") then
    local ok, why = zevra.cat_profile_start()
    say(ok, why, "Profiling started.")
  end
  y = y + ch + 8
  if p.has_report and ui.button(8, y, ui.button_w("Open the report"), ch, "Open the report") then
    local ok, why = zevra.cat_profile_open("report")
    if not ok then said = "Not opened: " .. tostring(why) end
  end
  return y
end

function applet.draw(w, h)
  tab = ui.tabs(8, 8, w - 16, ui.control_h() + 8, { "Self test", "CAT profile" }, tab)
  local y = ui.control_h() + 24
  if tab == 1 then y = draw_self_test(w, y) else y = draw_cat_profile(w, y) end
  if said ~= "" then ui.hint(8, y + 8, w - 16, said) end
end

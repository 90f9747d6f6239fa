-- Demo release: announces itself once the game has loaded the mod.
Events.OnGameStart.Add(function()
    print("Vantorix demo mod loaded")
end)

<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>[tg header] - remote administration</title>
<!-- Only the login page reaches a browser that has not logged in, so it
     carries its own style and refers to no other file. -->
<style>
body { margin: 0; font: 15px/1.45 system-ui, "Segoe UI", Arial, sans-serif; color: #1d2529; background: #f3f6f7; }
main { max-width: 22em; margin: 12vh auto; background: #fff; border: 1px solid #d5dee1; border-radius: 6px; padding: 20px 24px; }
h1 { margin: 0 0 4px; font-size: 20px; font-weight: 600; color: #006b6b; }
p { margin: 0 0 16px; color: #4a5a60; }
label { display: block; margin: 10px 0; }
input { width: 100%; box-sizing: border-box; font: inherit; padding: 4px 6px; }
button { margin-top: 8px; font: inherit; padding: 5px 18px; }
</style>
</head>
<body>
<main>
<h1>[tg header]</h1>
<p>Remote administration</p>
<form method="post" action="/login">
<label>Login<br><input type="text" name="edtLogin" autocomplete="username" required autofocus></label>
<label>Password<br><input type="password" name="edtPassword" autocomplete="current-password"></label>
<button type="submit">Log in</button>
</form>
</main>
</body>
</html>

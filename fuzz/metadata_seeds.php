<?php
/*
 * Seeds of the metadata fuzz target: PHP's serialize() of values of every kind, each behind
 * a byte of bounds (0: the smallest, 0xFF: the largest the target sets).
 *
 *   php metadata_seeds.php FOLDER
 */
class Plain { public $a = 1; protected $b = [1.5, INF, -INF, NAN]; private $c = null; }
class Old implements Serializable {
  public function serialize() { return 'a:1:{i:0;O:5:"Plain":0:{}}'; }
  public function unserialize($data) {}
}
enum Suit { case Hearts; }
$shared = new Plain;
$list = [1, 2];
$list[2] = &$list[0];
$values = [
  null, true, false, 0, -7, PHP_INT_MAX, 0.1, -0.0, 1e100, "caf\xE9 \x00 \"quoted\" \\",
  str_repeat('q', 300), [], ['owner' => "ops\nteam", 'n' => 3, 'path' => 'a\\b'],
  [[[[['deep']]]]], $shared, [$shared, $shared], $list, new ArrayObject([1, 'x' => 2]),
  @new Old, Suit::Hearts, ['version' => '1.2', 'tool' => new Plain, 'old' => @new Old],
];
[$self, $folder] = $argv;
foreach ($values as $i => $value) {
  $text = @serialize($value);
  foreach ([0, 255] as $bounds) file_put_contents("$folder/meta-$i-$bounds", chr($bounds) . $text);
}
// The old escaped string form, which serialize() no longer writes.
file_put_contents("$folder/meta-escaped", chr(255) . 'a:1:{S:1:"\6b";S:3:"\61\00c";}');
